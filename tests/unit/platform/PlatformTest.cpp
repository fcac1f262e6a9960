// The platform layer on its own system: the Win32 one runs under Wine in the Windows build.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/File.h"
#include "platform/Library.h"
#include "platform/Memory.h"
#include "platform/Sha256.h"
#include "platform/Thread.h"
#include "support/TempDir.h"

using testsupport::ReadBytes;
using testsupport::TempDir;
using testsupport::WriteBytes;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Byte i is i * 13 + 1 modulo 256, so the content starts 1, 14, 27. As 13 is odd, the values
// repeat only after 256 bytes, and a read that is shifted or drops bytes shows up in a comparison.
Bytes Pattern(std::size_t size) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 13 + 1);
  return b;
}

// Waits for a flag with a deadline, so that a broken thread fails the test instead of hanging it.
bool WaitFor(const std::atomic<int>& flag, int value) {
  // At most 1000 rounds of 10 ms, so about ten seconds before the wait gives up.
  for (int i = 0; i < 1000 && flag.load() != value; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The flag is read once more, so a value that arrives during the last sleep still counts.
  return flag.load() == value;
}

}  // namespace

TEST(PlatformFile, MissingFileOrFolderCannotBeOpened) {
  TempDir dir;
  EXPECT_EQ(platform::OpenFileForRead(dir.File("missing.DAT").c_str()), platform::INVALID_FILE);
  // A folder is refused like a missing file, although a POSIX open for reading would accept one.
  EXPECT_EQ(platform::OpenFileForRead(dir.path().string().c_str()), platform::INVALID_FILE);
  EXPECT_EQ(platform::CreateFileForWrite(dir.File("no-folder/out.bin").c_str()), platform::INVALID_FILE);
}

TEST(PlatformFile, SizesAndWholeReads) {
  TempDir dir;
  // An empty file and a single byte are the edge cases; the two large sizes differ by one byte, so
  // a size that is rounded fails.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{152326}, std::size_t{152327}}) {
    SCOPED_TRACE(size);
    const Bytes content = Pattern(size);
    WriteBytes(dir.File("f.bin"), content);
    platform::FileHandle f = platform::OpenFileForRead(dir.File("f.bin").c_str());
    ASSERT_NE(f, platform::INVALID_FILE);
    EXPECT_EQ(platform::GetFileSize(f), size);
    // Asking for more than the file holds still succeeds; the call reads what is there.
    Bytes buffer(size + 100, 0xFF);
    EXPECT_EQ(platform::ReadFile(f, buffer.data(), static_cast<std::uint32_t>(buffer.size())), 1);
    EXPECT_TRUE(std::equal(content.begin(), content.end(), buffer.begin()));
    // buffer[size] is the first byte past the content. It still holds the 0xFF fill, so the read
    // wrote nothing beyond what the file had; for size 0 this is buffer[0].
    EXPECT_EQ(buffer[size], 0xFF);
    // The next round writes and opens the same name again, which needs this handle gone.
    platform::CloseFile(f);
  }
}

TEST(PlatformFile, AnOpenFileIsSharedWithNobody) {
  TempDir dir;
  const std::string path = dir.File("held.DAT");
  const Bytes content = Pattern(1000);
  WriteBytes(path, content);

  platform::FileHandle held = platform::OpenFileForRead(path.c_str());
  ASSERT_NE(held, platform::INVALID_FILE);
  // The refusal holds within one process too: neither a second reader nor a writer gets in while
  // the first handle is open.
  EXPECT_EQ(platform::OpenFileForRead(path.c_str()), platform::INVALID_FILE);
  EXPECT_EQ(platform::CreateFileForWrite(path.c_str()), platform::INVALID_FILE);
  platform::CloseFile(held);
  EXPECT_EQ(ReadBytes(path), content) << "a refused writer must not have emptied the file";

  platform::FileHandle writer = platform::CreateFileForWrite(path.c_str());
  ASSERT_NE(writer, platform::INVALID_FILE);
  EXPECT_EQ(platform::OpenFileForRead(path.c_str()), platform::INVALID_FILE);
  EXPECT_EQ(platform::WriteFile(writer, "abc", 3), 1);
  platform::CloseFile(writer);
  // The file held 1000 bytes before. Had the writer only overwritten its start, 997 old bytes
  // would follow "abc".
  EXPECT_EQ(ReadBytes(path), (Bytes{'a', 'b', 'c'})) << "created anew, not written over the old content";
}

TEST(PlatformMemory, BlocksComeZeroFilledAndFailOnRequest) {
  platform::MemoryHandle block = platform::AllocateMemory(152326);
  ASSERT_NE(block, nullptr);
  auto* bytes = static_cast<std::uint8_t*>(platform::LockMemory(block));
  ASSERT_NE(bytes, nullptr);
  EXPECT_TRUE(std::all_of(bytes, bytes + 152326, [](std::uint8_t b) { return b == 0; }));
  platform::FreeMemory(block);

  EXPECT_EQ(platform::LockMemory(nullptr), nullptr);
  // The count starts here: the second allocation from now on fails, and the block allocated above
  // does not count.
  platform::FailAllocation(2);
  platform::MemoryHandle first = platform::AllocateMemory(16);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(platform::AllocateMemory(16), nullptr);
  platform::MemoryHandle third = platform::AllocateMemory(16);
  EXPECT_NE(third, nullptr) << "only the one allocation fails";
  platform::FreeMemory(first);
  platform::FreeMemory(third);
}

TEST(PlatformLibrary, MissingLibraryAndSymbolGiveNull) {
  EXPECT_EQ(platform::LoadLibrary("no-such-library-corvanta"), nullptr);
  // A null library is accepted and gives a null symbol.
  EXPECT_EQ(platform::FindSymbol(nullptr, "usb_init"), nullptr);
#ifdef _WIN32
  platform::LibraryHandle system = platform::LoadLibrary("kernel32.dll");
  const char* known = "GetTickCount";
#else
  platform::LibraryHandle system = platform::LoadLibrary("libc.so.6");
  const char* known = "printf";
#endif
  // The library must really be loaded: otherwise the null for usb_init below would come from the
  // null handle and prove nothing about a missing symbol.
  ASSERT_NE(system, nullptr);
  EXPECT_NE(platform::FindSymbol(system, known), nullptr);
  EXPECT_EQ(platform::FindSymbol(system, "usb_init"), nullptr);
}

TEST(PlatformThread, StartsTheProcAndTheLockKeepsOthersOut) {
  // The proc captures nothing, so it can reach lock, step and secondTry only because they are
  // static. firstTry is a local and goes in through the parameter.
  static platform::Lock lock;
  lock.Init();
  ASSERT_NE(lock.TryEnter(), 0);

  static std::atomic<int> step{0};
  static std::atomic<int> secondTry{-1};
  // Statics keep their values when the test is repeated in one process, so the handshake is set
  // back to its start. It runs 0, 1 (thread has tried), 2 (lock released), 3 (thread has tried
  // again).
  step = 0;
  auto proc = [](void* parameter) -> std::uint32_t {
    // The result is stored before step becomes 1, so the test finds it there once it has seen that
    // step.
    static_cast<std::atomic<int>*>(parameter)->store(lock.TryEnter());
    step = 1;
    while (step.load() != 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    secondTry = lock.TryEnter();
    // Only a successful try may be followed by Leave, and the static lock must be free again for a
    // repeated run.
    if (secondTry) lock.Leave();
    step = 3;
    return 0;
  };
  std::atomic<int> firstTry{-1};
  ASSERT_EQ(platform::StartThread(proc, &firstTry), 1);
  ASSERT_TRUE(WaitFor(step, 1));
  EXPECT_EQ(firstTry.load(), 0) << "held by this thread: another one must not get in";
  // The lock is released before step becomes 2, because the thread tries again as soon as it sees
  // that value.
  lock.Leave();
  step = 2;
  ASSERT_TRUE(WaitFor(step, 3));
  EXPECT_NE(secondTry.load(), 0);
}

namespace {

std::string Hex(const platform::Sha256Digest& digest) {
  static const char HEX[] = "0123456789abcdef";
  // High half first, always two digits: 0x0A gives "0a". The digits are lower case as in the table
  // of vectors.
  std::string text;
  for (std::uint8_t b : digest) {
    text += HEX[b >> 4];
    text += HEX[b & 0x0F];
  }
  return text;
}

// The name becomes the end of the test's name, so it must be unique and hold only letters, digits
// or underscores.
struct Sha256Vector {
  const char* name;
  std::string message;
  const char* digest;
};

// The standard test vectors of FIPS 180-2.
const Sha256Vector SHA256_VECTORS[] = {
    {"Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"Abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"Bits448", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"MillionA", std::string(1000000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

class PlatformSha256 : public testing::TestWithParam<Sha256Vector> {};

}  // namespace

TEST_P(PlatformSha256, StandardVectorWholeAndInPieces) {
  const Sha256Vector& v = GetParam();
  platform::Sha256Digest digest;
  const platform::ByteRange whole{v.message.data(), v.message.size()};
  ASSERT_EQ(1, platform::Sha256(&whole, 1, digest));
  EXPECT_EQ(v.digest, Hex(digest));

  // The same message cut into ranges, an empty one among them, hashes the same.
  const std::size_t cut = v.message.size() / 3;
  // The 56-byte message is cut into 18, 0 and 38 bytes, the million into 333333, 0 and 666667.
  // Neither cut falls on a 64-byte block boundary, so a partial block has to carry over from one
  // range to the next. For the empty message the three ranges are all empty.
  const platform::ByteRange pieces[] = {
      {v.message.data(), cut}, {v.message.data() + cut, 0}, {v.message.data() + cut, v.message.size() - cut}};
  ASSERT_EQ(1, platform::Sha256(pieces, 3, digest));
  EXPECT_EQ(v.digest, Hex(digest));
}

INSTANTIATE_TEST_SUITE_P(Fips180, PlatformSha256, testing::ValuesIn(SHA256_VECTORS),
                         [](const testing::TestParamInfo<Sha256Vector>& info) { return info.param.name; });
