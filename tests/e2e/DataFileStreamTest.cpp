// A data file that is a pipe (a FIFO, a shell's <(...)): its size is known only at its end,
// and then held to the format's exactly as a file's is.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "e2e/CorvantaRun.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace e2e {
namespace {

#ifndef _WIN32

using testing::HasSubstr;

class DataFileStreamTest : public CorvantaRun {};

// The file's bytes into a FIFO while the command reads it.
ProcessResult ThroughAFifo(CorvantaRun& run, const Bytes& bytes, std::vector<std::string> args,
                           bool useSimulator) {
  const std::string fifo = run.dir.File("data.fifo");
  std::filesystem::remove(fifo);
  EXPECT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  std::thread writer([&fifo, &bytes] {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::write(fd, bytes.data() + done, std::min<std::size_t>(4096, bytes.size() - done));
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  args.insert(args.begin() + 1, fifo);
  ProcessResult r = run.Run(args, {}, useSimulator);
  writer.join();
  return r;
}

TEST_F(DataFileStreamTest, AFifoIsReadToItsEndAndDecodedAsAFile) {
  Bytes img = BlankImage();
  for (std::uint32_t i : {1u, 9u, 300u}) FillBlock(img, image::FLASH_IMAGE_OFFSET, i);
  const Bytes file = EncodedFile(img);
  ProcessResult info = ThroughAFifo(*this, file, {"info"}, false);
  EXPECT_EQ(0, info.status) << info.err;
  EXPECT_THAT(info.out, HasSubstr("Flash blocks: 3 of 2048"));
  ProcessResult write = ThroughAFifo(*this, file, {"write"}, true);
  EXPECT_EQ(0, write.status) << write.err;
  EXPECT_EQ(Slice(img, 0, image::FLASH_IMAGE_SIZE), PFlash());
  // A byte short, or one too many: the size the format asks for, as for a file.
  for (std::size_t size : {file.size() - 1, file.size() + 1}) {
    Bytes other = file;
    other.resize(size, 0xFF);
    ProcessResult r = ThroughAFifo(*this, other, {"info"}, false);
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("File Size: ERROR\n", r.out);
  }
}

// The shell's <(...): a pipe under /dev/fd.
TEST_F(DataFileStreamTest, AProcessSubstitutionIsRead) {
  Bytes img = BlankImage();
  FillBlock(img, image::EEPROM_IMAGE_OFFSET, 4);
  const std::string path = DataFile(img);
  ProcessResult r = testsupport::RunProcess(
      "/bin/bash", {"-c", "exec \"$0\" info <(cat \"$1\")", testsupport::BinPath(CLI_NAME), path},
      dir.File("stdout.txt"), dir.File("stderr.txt"));
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_THAT(r.out, HasSubstr("EEPROM blocks: 1 of 128"));
}

#endif

}  // namespace
}  // namespace e2e
