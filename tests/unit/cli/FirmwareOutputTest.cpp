/*
 * Checks which output format a path's extension selects, whatever its case, and which paths select
 * none.
 */
#include <gtest/gtest.h>

#include <string>

#include "cli/commands/FirmwareOutput.h"

using cli::OutputFormat;

TEST(FirmwareOutput, FormatByExtension) {
  struct Case {
    const char* path;
    bool known;
    OutputFormat format;
  };
  // Only the last extension counts, and a dot in a directory name is none, with either slash as
  // separator.
  const Case cases[] = {
      {"board.s19", true, OutputFormat::SRecords}, {"b.SREC", true, OutputFormat::SRecords},
      {"b.mot", true, OutputFormat::SRecords},     {"b.hex", true, OutputFormat::IntelHex},
      {"b.IHex", true, OutputFormat::IntelHex},    {"a/b.bin", true, OutputFormat::Binary},
      {"b.img", true, OutputFormat::Image},        {"b.s19.txt", false, OutputFormat::Image},
      {"fw.v1/board", false, OutputFormat::Image}, {"fw.v1\\board", false, OutputFormat::Image},
      {"board", false, OutputFormat::Image},       {".hex", true, OutputFormat::IntelHex},
  };
  for (const Case& c : cases) {
    OutputFormat format = OutputFormat::Image;
    EXPECT_EQ(cli::OutputFormatFromExtension(c.path, format), c.known) << c.path;
    // For unknown extensions the row's Image is a mere filler, so the format is not compared.
    if (c.known) {
      EXPECT_EQ(format, c.format) << c.path;
    }
  }
}
