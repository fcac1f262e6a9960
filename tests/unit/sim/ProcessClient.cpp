// A client process for the simulator's process tests: it loads the library named by its
// first argument, runs one short session (identify, sync, a read of P-Flash's first 8 bytes,
// init, erase, one block at 0x7E0040) and exits without closing the device, so that the
// library's own exit has to write the files. Exit status 0 when every step answered.
#include <cstdio>

#include "SimClient.h"

int main(int argc, char** argv) {
  if (argc < 2) return 10;
  simtest::SimClient sim;
  if (!sim.Load(argv[1])) return 11;
  simtest::SimClient::Handle h = sim.Open();
  if (!h) return 12;
  if (sim.Command(h, {0x00}) < 0) return 13;
  if (sim.Command(h, {0x10}) <= 0) return 14;
  if (sim.ReadMemory(h, 0x7E0000, 8).size() != 8) return 15;
  if (!sim.Prepare(h)) return 16;
  std::vector<std::uint8_t> block(64, 0x5A);
  if (sim.WriteBlock(h, 0x7E0040, block, 0x06) != 1) return 17;
  return 0;
}
