// corvanta write FILE.DAT [--no-verify | --verify=all] [--expect-image SHA256] [--allow-blank]
// [--usb-library PATH]: one programming
// run, exactly as the Windows tool runs it, then a read-back of what it wrote. Standard
// output carries the run's one message and the verify result; progress and reasons go to
// standard error.
#include <memory>
#include <utility>

#include "app/ProgrammingJob.h"
#include "cli/Commands.h"
#include "cli/ConsoleView.h"
#include "cli/DongleRun.h"
#include "image/Blocks.h"
#include "image/ImageDigest.h"
#include "image/TargetMap.h"
#include "platform/Tick.h"

namespace cli {

namespace {

// The two values --verify accepts; RunWrite compares the option's text with VERIFY_ALL to choose
// the scope.
constexpr const char* VERIFY_WRITTEN = "written";
constexpr const char* VERIFY_ALL = "all";

// The defaults describe a plain write: read back the written blocks, expect no particular image,
// refuse a blank one.
struct WriteOptions {
  std::string path;
  std::string verify = VERIFY_WRITTEN;
  bool noVerify = false;
  std::string expectImage;  // as given; checked before the run
  bool allowBlank = false;
  std::string usbLibrary;
};

// The console's view, and the checks of the decoded image that come before anything is
// sent: a board is erased only for the image the user meant.
class WriteView : public ConsoleView {
 public:
  // Keeps a reference to the terminal, which must outlive the view. An empty expectedDigest means
  // that any image will do.
  WriteView(Terminal& terminal, const WriteOptions& options, std::string expectedDigest)
      : ConsoleView(options.path, "written", stdout, stderr, terminal.Interactive(), terminal.Columns()),
        terminal(terminal),
        allowBlank(options.allowBlank),
        expectedDigest(std::move(expectedDigest)) {}

  // Returns false to refuse the image, after printing why. The digest is printed first, so a
  // refused image can still be identified.
  bool AcceptImage(const std::uint8_t* imageBuffer) override {
    const std::string digest = image::ImageSha256(imageBuffer);
    if (!digest.empty()) terminal.Detail("Image: sha256:" + digest);
    // A digest that could not be computed is empty and so differs from the expected one: with
    // --expect-image the run is refused, without it the run goes on.
    if (!expectedDigest.empty() && digest != expectedDigest) {
      terminal.Error(digest.empty()
                         ? "the image's SHA-256 could not be computed, so --expect-image cannot be checked"
                         : "the data file's image is sha256:" + digest + ", not the expected sha256:" +
                               expectedDigest + "; nothing was sent to the dongle");
      return false;
    }
    // Blocks are summed over both memories, so a file with three EEPROM blocks and no flash counts
    // 3 and is accepted.
    std::uint32_t blocks = 0;
    for (const image::TargetMemory* memory : image::TARGET_MEMORIES)
      blocks += image::CountNonBlankBlocks(imageBuffer + memory->imageOffset, memory->BlockCount());
    if (blocks == 0 && !allowBlank) {
      terminal.Error(
          "the data file holds no data; nothing would be written after the erase (--allow-blank erases the "
          "target all the same)");
      return false;
    }
    return true;
  }

 private:
  Terminal& terminal;
  bool allowBlank;
  std::string expectedDigest;
};

// Refuses a bad digest before the dongle is touched, runs the job, then reads the target back. The
// status is that of the last step that ran.
ExitStatus RunWrite(Terminal& terminal, const WriteOptions& options) {
  const std::string expectedDigest = image::ParseSha256(options.expectImage);
  // ParseSha256 gives an empty string for text it cannot use. Passed on, that would look to
  // AcceptImage like no expectation at all and the check would be dropped, so it ends the command
  // here.
  if (!options.expectImage.empty() && expectedDigest.empty()) {
    terminal.Error("--expect-image " + options.expectImage +
                   ": not a SHA-256 (64 hexadecimal digits, as info prints them, with or without sha256:)");
    return ExitStatus::Usage;
  }
  ChooseUsbLibrary(options.usbLibrary);
  // Declared at function level, so interrupts stay caught through the read-back as well as the
  // write.
  InterruptsCaught caught;
  app::RunResult result;
  {
    // The view is gone before Conclude prints and before VerifyAgainst makes a view of its own.
    WriteView view(terminal, options, expectedDigest);
    result = app::RunProgrammingJob(view, app::TheDongle(), platform::GetTickCount);
  }
  const ExitStatus status = Conclude(terminal, result);
  // After a failed run there is nothing worth comparing, and its status is kept. After a good one
  // the read-back's status replaces Ok, so a write that succeeds but reads back differently exits
  // with 8.
  if (result.outcome != app::Outcome::Success || options.noVerify) return status;
  return VerifyAgainst(terminal, options.path,
                       options.verify == VERIFY_ALL ? app::VerifyScope::All : app::VerifyScope::Written);
}

}  // namespace

void AddWriteCommand(CLI::App& app, Terminal& terminal, ExitStatus& status) {
  // The callback shares ownership, because the parser fills the options and calls it after this
  // function has returned.
  auto options = std::make_shared<WriteOptions>();
  CLI::App* command = app.add_subcommand("write", "Write a data file into the target through the BDM Dongle");
  command->footer(
      "After a successful run the blocks written are read back and compared (a second line, Verify: OK or "
      "the first difference; exit status 8 on a difference). --verify=all also checks that every blank "
      "block reads 0xFF. The decoded image's SHA-256 goes to standard error as Image: sha256:...; "
      "--expect-image refuses any other image, and a data file without data is refused unless --allow-blank "
      "(both exit status 2, before anything is sent). Ctrl-C ends the run after the block in flight, ends "
      "the "
      "session and closes the link (exit status 130).");
  command->add_option("FILE.DAT", options->path, "The data file")->required();
  // A flag, so that "--verify FILE.DAT" never takes the file for the flag's value.
  CLI::Option* verify =
      command
          ->add_flag("--verify{written}", options->verify,
                     "Read back the blocks written (the default), or with --verify=all every block")
          ->check(CLI::IsMember({VERIFY_WRITTEN, VERIFY_ALL}));
  // The parser rejects --no-verify together with --verify, so RunWrite never has to choose between
  // them.
  command->add_flag("--no-verify", options->noVerify, "Do not read the target back")->excludes(verify);
  command
      ->add_option("--expect-image", options->expectImage,
                   "Refuse to write unless the decoded image has this SHA-256 (as info prints it)")
      ->type_name("SHA256");
  command->add_flag("--allow-blank", options->allowBlank,
                    "Write a data file that holds no data (the target is only erased)");
  command->add_option("--usb-library", options->usbLibrary,
                      "Load the USB library (libusb-0.1) from this path instead of by its usual name");
  // The status goes out through the reference, since a callback returns nothing to the parser's
  // caller.
  command->callback([&terminal, &status, options] { status = RunWrite(terminal, *options); });
}

}  // namespace cli
