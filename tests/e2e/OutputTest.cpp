// What the command line writes when writing goes wrong: files replaced whole or not at
// all, a result that cannot be written, progress into a closed pipe, and on Windows a
// path that begins with '/'.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "e2e/CorvantaRun.h"
#include "platform/File.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#endif

namespace e2e {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

std::vector<std::string> Names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A few blocks in each memory: a run of some dozen transfers.
Bytes SmallImage() {
  Bytes img = BlankImage();
  for (std::uint32_t i : {0u, 9u}) FillBlock(img, image::EEPROM_IMAGE_OFFSET, i);
  for (std::uint32_t i : {0u, 1u, 100u, 2047u}) FillBlock(img, image::FLASH_IMAGE_OFFSET, i);
  return img;
}

class OutputTest : public CorvantaRun {
 protected:
  // The earlier output file, and what a command that fails must leave of it.
  const Bytes earlier = Bytes(1000, 0x11);
};

// How an output file can fail to be written, for pack and for dump alike.
struct AtomicRow {
  const char* name;
  enum Setup {
    FILE_SIZE_LIMIT,
    TARGET_IS_A_FOLDER,
    FOLDER_MISSING,
    READ_ONLY_FOLDER,
    TARGET_HELD_OPEN
  } setup;
  const char* says;  // on standard error
  friend void PrintTo(const AtomicRow& row, std::ostream* os) { *os << row.name; }
};

const AtomicRow ATOMIC_ROWS[] = {
#ifndef _WIN32
    {"FileSizeLimit", AtomicRow::FILE_SIZE_LIMIT, "File too large"},
    {"ReadOnlyFolder", AtomicRow::READ_ONLY_FOLDER, "cannot create a file beside"},
#else
    // Another program holds the earlier file: it cannot be replaced, and stays.
    {"TargetHeldOpen", AtomicRow::TARGET_HELD_OPEN, "cannot replace"},
#endif
    {"TargetIsAFolder", AtomicRow::TARGET_IS_A_FOLDER, "is not a regular file"},
    {"FolderMissing", AtomicRow::FOLDER_MISSING, "cannot create a file beside"},
};

class AtomicWriteTest : public OutputTest, public testing::WithParamInterface<AtomicRow> {};

TEST_P(AtomicWriteTest, AFailedWriteLeavesTheEarlierFileAndNothingElse) {
  const AtomicRow& row = GetParam();
#ifndef _WIN32
  if (row.setup == AtomicRow::READ_ONLY_FOLDER && ::geteuid() == 0)
    GTEST_SKIP() << "root writes into a read-only folder";
#endif
  Bytes flash(0x8000);
  for (std::size_t i = 0; i < flash.size(); ++i) flash[i] = static_cast<std::uint8_t>(i * 7);
  testsupport::WriteBytes(dir.File("flash.bin"), flash);
  const std::string data = DataFile(SmallImage(), "in.DAT");
  const std::filesystem::path outFolder = dir.path() / "out";
  std::filesystem::create_directory(outFolder);

  for (const char* command : {"pack", "dump"}) {
    SCOPED_TRACE(command);
    std::string target = (outFolder / "OUT.DAT").string();
    switch (row.setup) {
      case AtomicRow::TARGET_IS_A_FOLDER: std::filesystem::create_directories(target); break;
      case AtomicRow::FOLDER_MISSING: target = (dir.path() / "none" / "OUT.DAT").string(); break;
      default: testsupport::WriteBytes(target, earlier); break;
    }
    const std::vector<std::string> before = Names(outFolder);
    std::vector<std::string> args =
        std::string(command) == "pack"
            ? std::vector<std::string>{"pack", "--flash", dir.File("flash.bin"), "-o", target}
            : std::vector<std::string>{"dump", data, target};
    ProcessResult r;
#ifndef _WIN32
    if (row.setup == AtomicRow::READ_ONLY_FOLDER)
      std::filesystem::permissions(outFolder,
                                   std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    if (row.setup == AtomicRow::FILE_SIZE_LIMIT) {
      // ulimit -f in the shell that starts it: well below a data file or an image.
      args.insert(args.begin(), {"-c", "ulimit -f 40 && exec \"$0\" \"$@\"", testsupport::BinPath(CLI_NAME)});
      r = testsupport::RunProcess("/bin/sh", args, dir.File("stdout.txt"), dir.File("stderr.txt"));
    } else
#endif
    {
      platform::FileHandle held = platform::INVALID_FILE;
      if (row.setup == AtomicRow::TARGET_HELD_OPEN) held = platform::OpenFileForRead(target.c_str());
      r = Run(args, {}, false);
      platform::CloseFile(held);
    }
#ifndef _WIN32
    std::filesystem::permissions(outFolder, std::filesystem::perms::owner_all);
#endif
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_THAT(r.err, HasSubstr(row.says));
    EXPECT_EQ(before, Names(outFolder)) << "no file left behind";
    if (row.setup == AtomicRow::TARGET_IS_A_FOLDER) {
      EXPECT_TRUE(std::filesystem::is_directory(target));
    } else if (row.setup != AtomicRow::FOLDER_MISSING) {
      EXPECT_EQ(earlier, testsupport::ReadBytes(target));
    }
    std::filesystem::remove_all(outFolder);
    std::filesystem::create_directory(outFolder);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryRow, AtomicWriteTest, testing::ValuesIn(ATOMIC_ROWS),
                         [](const testing::TestParamInfo<AtomicRow>& info) { return info.param.name; });

TEST_F(OutputTest, ASuccessfulWriteReplacesTheEarlierFile) {
  const Bytes img = SmallImage();
  const std::string data = DataFile(img, "in.DAT");
  const std::filesystem::path outFolder = dir.path() / "out";
  std::filesystem::create_directory(outFolder);
  const std::string target = (outFolder / "image.bin").string();
  testsupport::WriteBytes(target, earlier);
  ProcessResult r = Run({"dump", data, target}, {}, false);
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(img, testsupport::ReadBytes(target));
  EXPECT_THAT(Names(outFolder), ElementsAre("image.bin"));
}

#ifndef _WIN32
// The run's line, then the read-back's.
const std::regex RESULT_LINES(std::string("Time: [0-9]+ s\n") + "Verify: OK" + "\n");

// Every session ends with the end command, the release and the close.
std::vector<std::string> LastThree(const std::vector<std::string>& events) {
  return std::vector<std::string>(events.end() - std::min<std::size_t>(3, events.size()), events.end());
}

// Runs the command line with its standard output and error on the given descriptors; the
// exit status, or 128 + the signal that ended it.
int RunOn(const std::vector<std::string>& args, int outFd, int errFd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  posix_spawn_file_actions_adddup2(&actions, errFd, 2);
  const std::string program = testsupport::BinPath(CLI_NAME);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  int status = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    int wstatus = 0;
    if (waitpid(pid, &wstatus, 0) == pid)
      status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  }
  posix_spawn_file_actions_destroy(&actions);
  return status;
}

// The write end of a pipe whose reader has gone: every write to it fails (EPIPE).
struct ClosedPipe {
  ClosedPipe() {
    int fds[2];
    if (::pipe(fds) == 0) {
      ::close(fds[0]);
      fd = fds[1];
    }
  }
  ~ClosedPipe() { ::close(fd); }
  int fd = -1;
};

struct FdFile {
  explicit FdFile(const std::string& path, int flags = O_WRONLY | O_CREAT | O_TRUNC)
      : fd(::open(path.c_str(), flags, 0644)) {}
  ~FdFile() { ::close(fd); }
  int fd;
};

// Progress that finds no reader stops nothing; a result that finds none is a failure.
TEST_F(OutputTest, ProgressIntoAClosedPipeStopsNothing) {
  const Bytes img = SmallImage();
  const std::string data = DataFile(img);
  const std::vector<std::string> args{"write", data, "--usb-library", testsupport::SimLibraryPath()};
  ScopedEnvironment env({{"CORVANTA_SIM_OUT", SimOut()}});
  std::filesystem::create_directories(SimOut());

  {
    ClosedPipe pipe;
    FdFile out(dir.File("stdout.txt"));
    EXPECT_EQ(0, RunOn(args, out.fd, pipe.fd));
    EXPECT_TRUE(std::regex_match(ReadText(dir.File("stdout.txt")), RESULT_LINES))
        << ReadText(dir.File("stdout.txt"));
    EXPECT_EQ(Slice(img, 0, image::FLASH_IMAGE_SIZE), PFlash());
    EXPECT_THAT(LastThree(Events(Trace())), ElementsAre("CMD_END", "usb_release_interface", "usb_close"));
  }
  {
    // Standard output and error both into the pipe: the run goes on to the end, and the
    // lost result line is a failure.
    ClosedPipe pipe;
    std::filesystem::remove_all(SimOut());
    std::filesystem::create_directories(SimOut());
    EXPECT_EQ(1, RunOn(args, pipe.fd, pipe.fd));
    EXPECT_EQ(Slice(img, 0, image::FLASH_IMAGE_SIZE), PFlash());
    EXPECT_EQ(Slice(img, image::EEPROM_IMAGE_OFFSET, image::EEPROM_PROGRAM_SIZE), DFlash());
    EXPECT_THAT(LastThree(Events(Trace())), ElementsAre("CMD_END", "usb_release_interface", "usb_close"));
  }
}

// As a user types it: the reader goes away after the first line.
TEST_F(OutputTest, WriteIntoHeadOfOneLine) {
  const Bytes img = SmallImage();
  const std::string script = "{ \"$0\" \"$@\" 2>&1; echo $? > " + dir.File("status.txt") + "; } | head -1";
  std::filesystem::create_directories(SimOut());
  ScopedEnvironment env({{"CORVANTA_SIM_OUT", SimOut()}});
  ProcessResult r = testsupport::RunProcess("/bin/sh",
                                            {"-c", script, testsupport::BinPath(CLI_NAME), "write",
                                             DataFile(img), "--usb-library", testsupport::SimLibraryPath()},
                                            dir.File("stdout.txt"), dir.File("stderr.txt"));
  EXPECT_EQ(1u, Lines(r.out).size()) << r.out;
  const std::string status = ReadText(dir.File("status.txt"));
  EXPECT_TRUE(status == "0\n" || status == "1\n") << "not ended by a signal: " << status;
  EXPECT_EQ(Slice(img, 0, image::FLASH_IMAGE_SIZE), PFlash());
  EXPECT_THAT(LastThree(Events(Trace())), ElementsAre("CMD_END", "usb_release_interface", "usb_close"));
}

// A result line that cannot be written is a failure, with the reason on standard error.
TEST_F(OutputTest, AResultThatCannotBeWrittenFails) {
  const std::string data = DataFile(SmallImage());
  Bytes flash(100);
  for (std::size_t i = 0; i < flash.size(); ++i) flash[i] = static_cast<std::uint8_t>(i * 7);
  testsupport::WriteBytes(dir.File("flash.bin"), flash);
  std::filesystem::create_directories(SimOut());
  ScopedEnvironment env({{"CORVANTA_SIM_OUT", SimOut()}});
  const std::vector<std::vector<std::string>> commands{
      {"info", data},
      {"pack", "--flash", dir.File("flash.bin"), "-o", dir.File("P.DAT")},
      {"write", data, "--usb-library", testsupport::SimLibraryPath()},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0]);
    FdFile full("/dev/full", O_WRONLY);
    FdFile errFile(dir.File("stderr.txt"));
    EXPECT_EQ(1, RunOn(args, full.fd, errFile.fd));
    const std::string err = ReadText(dir.File("stderr.txt"));
    EXPECT_THAT(err, HasSubstr("the result could not be written to standard output"));
    if (args[0] != "write") {
      EXPECT_THAT(err, HasSubstr("output: No space left on device"));
    }
  }
}
#endif

#ifdef _WIN32
// A path that begins with '/' is the file's, not a Windows-style option: under Wine a Unix
// path; on Windows one rooted on the current drive.
TEST_F(OutputTest, APathBeginningWithASlashIsAPath) {
  const std::string data = DataFile(SmallImage());
  using UnixName = char*(__cdecl*)(const wchar_t*);
  const auto unixName = reinterpret_cast<UnixName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  std::string rooted;
  char folder[MAX_PATH];
  ASSERT_NE(0u, GetCurrentDirectoryA(MAX_PATH, folder));
  if (unixName != nullptr) {
    char* name = unixName(std::filesystem::path(data).wstring().c_str());
    ASSERT_NE(nullptr, name);
    rooted = name;
    HeapFree(GetProcessHeap(), 0, name);
  } else {
    // The temporary folder's drive becomes the current one, so that the path needs no letter.
    ASSERT_TRUE(SetCurrentDirectoryA(dir.path().string().c_str()));
    rooted = data.substr(2);
    for (char& c : rooted)
      if (c == '\\') c = '/';
  }
  ASSERT_EQ('/', rooted[0]);
  ProcessResult r = Run({"info", rooted}, {}, false);
  SetCurrentDirectoryA(folder);
  EXPECT_EQ(0, r.status) << rooted << "\n" << r.out << r.err;
  EXPECT_THAT(r.out, testing::StartsWith("OK\n"));
}

// Runs the command line with a command line of UTF-16 text, as Explorer or a console would
// start it with names of any language.
ProcessResult RunWide(const std::wstring& arguments, const std::string& outPath, const std::string& errPath) {
  ProcessResult result;
  std::wstring line =
      L"\"" + std::filesystem::path(testsupport::BinPath(CLI_NAME)).wstring() + L"\" " + arguments;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out = CreateFileA(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE err = CreateFileA(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION info{};
  if (CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    result.status = static_cast<int>(code);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }
  CloseHandle(out);
  CloseHandle(err);
  result.out = ReadText(outPath);
  result.err = ReadText(errPath);
  return result;
}

// A name with a character that the ANSI code page cannot hold reaches no file call as a
// name with '?' in it: an existing file is opened by its short name (where the system keeps
// one), and any other name is refused, saying why, never taken for a missing file.
TEST_F(OutputTest, ANameTheCodePageCannotHold) {
  const std::wstring name = L"Ch\u1ECDn";  // "Chọn"
  BOOL defaulted = FALSE;
  char narrow[16];
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name.c_str(), -1, narrow, sizeof narrow, nullptr,
                      &defaulted);
  if (GetACP() == CP_UTF8 || !defaulted) GTEST_SKIP() << "the code page " << GetACP() << " holds the name";

  const std::filesystem::path folder = std::filesystem::path(dir.path());
  const std::filesystem::path data = folder / (name + L".DAT");
  std::filesystem::copy_file(DataFile(SmallImage()), data);
  wchar_t shortName[MAX_PATH];
  const DWORD length = GetShortPathNameW(data.wstring().c_str(), shortName, MAX_PATH);
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, shortName, -1, narrow, sizeof narrow, nullptr,
                      &defaulted);
  const bool hasShortName = length > 0 && length < MAX_PATH && !defaulted;

  ProcessResult info =
      RunWide(L"info \"" + data.wstring() + L"\"", dir.File("stdout.txt"), dir.File("stderr.txt"));
  if (hasShortName) {
    EXPECT_EQ(0, info.status) << info.out << info.err;
    EXPECT_THAT(info.out, testing::StartsWith("OK\n"));
    // The log names the file as it was given, in UTF-8, never by the short name it was opened by.
    const std::string log = dir.File("units.jsonl");
    ProcessResult write = RunWide(L"write \"" + data.wstring() + L"\" --no-verify --log \"" +
                                      std::filesystem::path(log).wstring() + L"\" --usb-library \"" +
                                      std::filesystem::path(testsupport::SimLibraryPath()).wstring() + L"\"",
                                  dir.File("stdout.txt"), dir.File("stderr.txt"));
    EXPECT_EQ(0, write.status) << write.out << write.err;
    EXPECT_THAT(ReadText(log), HasSubstr("Ch\xe1\xbb\x8dn.DAT\","));
  } else {
    EXPECT_EQ(1, info.status) << info.out << info.err;
    EXPECT_THAT(info.err, HasSubstr("code page (" + std::to_string(GetACP()) + ") cannot hold"));
  }

  // A file that is not there yet has no short name: refused before anything is written.
  const std::filesystem::path output = folder / (name + L".bin");
  ProcessResult dump =
      RunWide(L"dump \"" + std::filesystem::path(DataFile(SmallImage(), "plain.DAT")).wstring() + L"\" \"" +
                  output.wstring() + L"\"",
              dir.File("stdout.txt"), dir.File("stderr.txt"));
  EXPECT_EQ(1, dump.status) << dump.out << dump.err;
  EXPECT_THAT(dump.err, HasSubstr("Ch?n.bin: the name has characters that this system's code page (" +
                                  std::to_string(GetACP()) + ") cannot hold"));
  EXPECT_FALSE(std::filesystem::exists(output));
}
#endif

}  // namespace
}  // namespace e2e
