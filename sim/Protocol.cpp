/*
 * Plays the dongle's side of a packet protocol against a simulated flash target. Receive cuts a
 * transfer into packets, and Packet passes each one either to the running data block or to
 * Command. Command checks the order of calls and the arguments, then mostly goes through Answer,
 * which applies injected faults, performs the work and queues the status in pending until Deliver
 * hands it out. Programming needs sync, flash init and erase in that order, tracked in stage, and
 * each CMD_PROGRAM also needs CMD_DATA_OUT and its data immediately before it.
 */
#include "Protocol.h"

#include <algorithm>
#include <cstring>

namespace sim {
namespace {

// Little-endian: bytes 00 01 00 00 give 256. Each byte is widened before the shift so that a top
// byte of 0x80 or more does not run into the sign bit of int.
std::uint32_t Length32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Addresses travel as bits 16-23, then bits 0-7, then bits 8-15.
std::uint32_t Address24(const std::uint8_t* p) {
  // Bytes 01 34 12 give 0x011234.
  return static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) |
         static_cast<std::uint32_t>(p[2]) << 8;
}

std::string Addr(std::uint32_t address) {
  return "0x" + Hex(address, 6);
}

std::string IdentityText(const std::vector<std::uint8_t>& identity) {
  std::string text;
  // Stops at the first zero byte. Quotes, backslashes and unprintable bytes are escaped, so the
  // quoted text in the log stays unambiguous.
  for (std::uint8_t c : identity) {
    if (c == 0) break;
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\')
      text += static_cast<char>(c);
    else
      text += "\\x" + Hex(c);
  }
  return "\"" + text + "\"";
}

}  // namespace

World::World() {
  for (int k = 1; k <= MAX_DONGLES; ++k) {
    // Dongles are numbered from 1. Each unit points back to this World, which therefore has to
    // stay at the same address while its units are in use.
    Unit& unit = Dongle(k);
    unit.number = k;
    unit.world = this;
    unit.log.Attach(&recorder);
  }
}

// The names also serve as counter keys: Command counts under them and Answer reads the count back.
// All unknown codes share one key.
const char* CommandName(int code) {
  switch (code) {
    case CMD_IDENTIFY: return "CMD_IDENTIFY";
    case CMD_SYNC: return "CMD_SYNC";
    case CMD_END: return "CMD_END";
    case CMD_INIT_FLASH: return "CMD_INIT_FLASH";
    case CMD_ERASE: return "CMD_ERASE";
    case CMD_PROGRAM: return "CMD_PROGRAM";
    case CMD_READ: return "CMD_READ";
    case CMD_PARAM: return "CMD_PARAM";
    case CMD_PROGRAM_PHRASE: return "CMD_PROGRAM_PHRASE";
    case CMD_DATA_OUT: return "CMD_DATA_OUT";
    case CMD_DATA_IN: return "CMD_DATA_IN";
    default: return "CMD_UNKNOWN";
  }
}

// offered is the size the sender meant to transfer, arrived how much of it came through. With
// 64-byte packets, offered 130 and arrived 70 give one full packet and one of which 6 bytes
// arrived; the third is never seen.
long DongleProtocol::Receive(Unit& unit, const std::uint8_t* bytes, int offered, int arrived) {
  long total = 0;
  packetBusyUs.clear();
  // A zero-length transfer is one zero-length packet; beyond what arrived nothing reaches
  // the dongle.
  for (int at = 0; at == 0 || at < offered; at += PACKET_BYTES) {
    if (at > 0 && at >= arrived) break;
    const int size = std::min(PACKET_BYTES, offered - at);
    // Command and Program add to busyUs, so it is cleared here to get the cost of a single packet;
    // after the loop it holds the sum for the whole transfer.
    busyUs = 0;
    Packet(unit, bytes + at, size, std::max(0, std::min(size, arrived - at)));
    unit.log.Count("packets_out");
    packetBusyUs.push_back(busyUs);
    total += busyUs;
  }
  // The end of the transfer ends a data run too.
  if (collectingData) EndData(unit);
  busyUs = total;
  return total;
}

// A data run takes whole packets until the announced length has come, or a short packet
// (or the end of its transfer) ends it.
void DongleProtocol::TakeData(Unit& unit, const std::uint8_t* bytes, int arrived) {
  // data never grows past DATA_LIMIT; surplus bytes are dropped. A block announced larger than
  // that ends only by a short packet or the end of the transfer, and its CMD_PROGRAM is refused
  // because the lengths differ.
  const std::size_t room = DATA_LIMIT - std::min<std::size_t>(data.size(), DATA_LIMIT);
  data.insert(data.end(), bytes, bytes + std::min<std::size_t>(static_cast<std::size_t>(arrived), room));
  // An announced length of 128 ends with the second full packet, without a short one after it. A
  // length of 100 ends with a packet of 36 bytes; a full second packet would leave 128 bytes,
  // which CMD_PROGRAM refuses.
  if (arrived < PACKET_BYTES || data.size() >= announcedLength) EndData(unit);
}

void DongleProtocol::EndData(Unit& unit) {
  collectingData = false;
  haveData = true;
  Log& rec = unit.log;
  rec.Count("data_blocks");
  if (rec.Tracing())
    rec.Note("DONGLE data len=" + std::to_string(data.size()) + " (announced " +
             std::to_string(announcedLength) + ")");
}

void DongleProtocol::Packet(Unit& unit, const std::uint8_t* bytes, int offered, int arrived) {
  Log& rec = unit.log;
  // Both data cases come before the size check because data packets may be short, and their first
  // byte must not be read as a command code.
  if (collectingData) {
    TakeData(unit, bytes, arrived);
    return;
  }
  // This flag outlives the transfer that carried CMD_DATA_OUT, so the data may follow in the same
  // transfer or in a later one. An empty packet here makes an empty block.
  if (expectingData) {
    expectingData = false;
    collectingData = true;
    data.clear();
    TakeData(unit, bytes, arrived);
    return;
  }
  if (offered != PACKET_BYTES) {
    rec.Violation("command packet of " + std::to_string(offered) + " bytes; packets are 64");
    return;
  }
  if (arrived < PACKET_BYTES) {
    rec.Note("DONGLE dropped a packet of which only " + std::to_string(arrived) + " bytes arrived");
    return;
  }
  busyUs += unit.faults().commandUs;
  Command(unit, bytes);
}

// Copies the smallest of size, limit and what is pending, and discards the rest, so an answer can
// be read only once. With 64 bytes pending and a size of 16, 48 bytes are lost and noted; a cut
// caused by limit alone is not noted.
int DongleProtocol::Deliver(Unit& unit, std::uint8_t* destination, int size, int limit) {
  int count = std::min<int>({size, limit, static_cast<int>(pending.size())});
  if (count > 0) std::memcpy(destination, pending.data(), static_cast<std::size_t>(count));
  if (count < static_cast<int>(pending.size()) && size < static_cast<int>(pending.size()))
    unit.log.Note("DONGLE " + std::to_string(pending.size() - static_cast<std::size_t>(count)) +
                  " bytes of the " + pendingWhat + " were not read and are dropped");
  pending.clear();
  return count;
}

// Reading the flag clears it, so one unanswered CMD_IDENTIFY is reported once.
bool DongleProtocol::TakeSilence() {
  bool was = silenced;
  silenced = false;
  return was;
}

// The old contents of data and announcedLength may stay, because the flags cleared here decide
// whether they are used.
void DongleProtocol::EndSession() {
  stage = Stage::IDLE;
  pending.clear();
  silenced = false;
  expectingData = false;
  collectingData = false;
  haveData = false;
  readReady = false;
}

void DongleProtocol::Respond(Unit& unit, std::uint8_t code, std::uint8_t status) {
  // Byte 1 echoes the command and byte 2 numbers the answers, so that a trace shows which
  // answer a later packet carries along in its unused bytes.
  pending.assign(PACKET_BYTES, 0);
  pending[0] = status;
  pending[1] = code;
  // Only the low eight bits are sent, so answer 256 carries number 0.
  pending[2] = static_cast<std::uint8_t>(++unit.answered);
  pendingWhat = std::string("response to ") + CommandName(code);
}

// A fault of 0 skips the command and takes precedence over a refusal. A refusal ignores positive
// faults. Otherwise perform runs, and a positive fault replaces only the reported status: the
// target has changed even though the answer says something else. A negative fault means none.
template <typename Perform>
void DongleProtocol::Answer(Unit& unit, std::uint8_t code, const std::string& what, const char* refusal,
                            Perform perform) {
  Log& rec = unit.log;
  const char* name = CommandName(code);
  // Command has already counted this command, so the first one of its kind is number 1.
  long n = rec.Counter(name);
  int fault = unit.faults().Status(code, n);
  std::string line = std::string("DONGLE ") + name + what;
  std::uint8_t status;
  if (fault == 0) {
    rec.Fault(std::string(name) + "#" + std::to_string(n) +
              " answers status 0x00; the command is not carried out");
    status = STATUS_FAILED;
    if (code == CMD_SYNC) stage = Stage::IDLE;  // a failed sync leaves the target unsynchronised
  } else if (refusal) {
    rec.Count("refused_commands");
    status = STATUS_FAILED;
    line += std::string(" refused: ") + refusal;
  } else {
    perform();
    status = STATUS_OK;
    if (fault > 0) {
      rec.Fault(std::string(name) + "#" + std::to_string(n) + " answers status 0x" +
                Hex(static_cast<unsigned>(fault)));
      status = static_cast<std::uint8_t>(fault);
    }
  }
  if (rec.Tracing()) rec.Note(line + " -> 0x" + Hex(status));
  Respond(unit, code, status);
}

// Returns nullptr when the block may be programmed, otherwise the reason for refusing it. detail
// is filled only when the target bytes are not erased.
const char* DongleProtocol::CheckProgram(Unit& unit, std::uint8_t flashCommand, std::uint32_t address,
                                         std::uint32_t length, std::string& detail) {
  if (stage != Stage::ERASED) return "flash not erased in this session (sync, init flash, erase first)";
  Memory wanted = flashCommand == FLASH_CMD_PFLASH   ? Memory::PFLASH
                  : flashCommand == FLASH_CMD_DFLASH ? Memory::DFLASH
                                                     : Memory::NONE;
  if (wanted == Memory::NONE) return "unknown flash command";
  // The whole range must lie in the memory that the flash command names. Program relies on this
  // when it writes length bytes through a bare pointer.
  if (unit.target.Find(address, length) != wanted) {
    return wanted == Memory::PFLASH ? "block not wholly inside P-Flash (flash command 0x06)"
                                    : "block not wholly inside D-Flash (flash command 0x11)";
  }
  std::uint32_t firstUsed = 0;
  if (!unit.target.IsErased(address, length, firstUsed)) {
    detail = " (first programmed byte at " + Addr(firstUsed) + ")";
    return "target bytes not erased";
  }
  return nullptr;
}

void DongleProtocol::Program(Unit& unit, std::uint32_t address, const std::uint8_t* bytes,
                             std::uint32_t length) {
  std::uint8_t* into = unit.target.At(address);
  // Flash programming only clears bits.
  for (std::uint32_t i = 0; i < length; ++i) into[i] &= bytes[i];
  // Corruption comes after the AND and flips bits, so it can also set bits that programming
  // cleared. Testing c.address >= address first keeps the unsigned subtraction from wrapping: for
  // address 0x100 and length 8, 0x107 is hit and 0x108 is not.
  for (const Corruption& c : unit.faults().corruptions) {
    if (c.address >= address && c.address - address < length) {
      into[c.address - address] ^= c.mask;
      unit.log.Fault("corrupt " + Addr(c.address) + " ^ 0x" + Hex(c.mask));
    }
  }
  unit.log.Count("programmed_blocks");
  busyUs += unit.faults().blockLatencyUs;
}

void DongleProtocol::Command(Unit& unit, const std::uint8_t* p) {
  Log& rec = unit.log;
  const std::uint8_t code = p[0];
  const char* name = CommandName(code);
  rec.Count(name);
  // The unread answer is lost, but the new command is still carried out.
  if (!pending.empty()) {
    rec.Violation("new command " + std::string(name) + " while the " + pendingWhat + " was not read");
    pending.clear();
  }
  // Any command uses up the data block, so another command in between, or a second CMD_PROGRAM,
  // needs a new CMD_DATA_OUT and data.
  const bool dataWasLast = haveData;
  haveData = false;

  switch (code) {
    case CMD_IDENTIFY: {
      long n = rec.Counter(name);
      if (unit.faults().NoIdentity(n)) {
        rec.Fault("no-identity: CMD_IDENTIFY#" + std::to_string(n) + " is left unanswered");
        silenced = true;
        return;
      }
      pending = unit.world->identity;
      // Pads the identity with zeros, or cuts it, to exactly one packet.
      pending.resize(PACKET_BYTES, 0);
      pendingWhat = "identity answer";
      rec.Note("DONGLE CMD_IDENTIFY -> " + IdentityText(unit.world->identity));
      return;
    }
    case CMD_SYNC:
      // Accepted in every stage. A repeated sync falls back to SYNCED, so flash init and erase are
      // needed again before programming, and an accepted read is void.
      Answer(unit, code, "", nullptr, [&] {
        stage = Stage::SYNCED;
        readReady = false;
      });
      return;
    case CMD_INIT_FLASH:
      Answer(unit, code, "", stage == Stage::IDLE ? "target not synchronised (CMD_SYNC first)" : nullptr,
             [&] {
               // Repeating the command after an erase keeps ERASED, so programming can go on.
               if (stage == Stage::SYNCED) stage = Stage::FLASH_READY;
             });
      return;
    case CMD_ERASE:
      Answer(unit, code, "",
             stage == Stage::IDLE || stage == Stage::SYNCED ? "flash not initialised (CMD_INIT_FLASH first)"
                                                            : nullptr,
             [&] {
               unit.target.Erase();
               stage = Stage::ERASED;
             });
      return;
    case CMD_END:
      rec.Note("DONGLE CMD_END: session over, the next one starts with CMD_SYNC");
      EndSession();
      return;
    case CMD_DATA_OUT:
      // No answer is queued; the next packet is taken as data whatever it contains.
      announcedLength = Length32(p + 1);
      expectingData = true;
      if (rec.Tracing()) rec.Note("DONGLE CMD_DATA_OUT len=" + std::to_string(announcedLength));
      return;
    case CMD_PROGRAM: {
      const std::uint8_t flashCommand = p[1];
      const std::uint32_t address = Address24(p + 2);
      const std::uint32_t length = Length32(p + 5);
      std::string what =
          " fc=0x" + Hex(flashCommand) + " addr=" + Addr(address) + " len=" + std::to_string(length);
      std::string detail;
      const char* refusal = nullptr;
      // The checks run from cheapest to deepest, and the last length test guarantees that data
      // holds all the bytes Program will read.
      if (!dataWasLast) {
        rec.Violation("CMD_PROGRAM without CMD_DATA_OUT and its data right before it");
        refusal = "no data block before it";
      } else if (length != announcedLength) {
        refusal = "length differs from the CMD_DATA_OUT before it";
      } else if (length != data.size()) {
        refusal = "length differs from the data that arrived";
      } else {
        refusal = CheckProgram(unit, flashCommand, address, length, detail);
      }
      Answer(unit, code, what + detail, refusal, [&] { Program(unit, address, data.data(), length); });
      return;
    }
    case CMD_PROGRAM_PHRASE: {
      const std::uint8_t flashCommand = p[1];
      const std::uint32_t address = Address24(p + 2);
      std::string what =
          " fc=0x" + Hex(flashCommand) + " addr=" + Addr(address) + " data=" + HexBytes(p + 5, 8);
      std::string detail;
      // A phrase carries its eight bytes in the command packet itself, so no data block is needed.
      const char* refusal = flashCommand != FLASH_CMD_PFLASH
                                ? "phrases go to P-Flash only (flash command 0x06)"
                                : CheckProgram(unit, flashCommand, address, 8, detail);
      Answer(unit, code, what + detail, refusal, [&] { Program(unit, address, p + 5, 8); });
      return;
    }
    case CMD_READ: {
      // Bits 16-22 come from byte 1 without its marker bit, which byte 2 must repeat. Bytes 81 81
      // 34 12 give 0x011234.
      const std::uint32_t address =
          static_cast<std::uint32_t>(p[1] & 0x7F) << 16 | p[3] | static_cast<std::uint32_t>(p[4]) << 8;
      const std::uint32_t length = Length32(p + 5);
      std::string what = " addr=" + Addr(address) + " len=" + std::to_string(length);
      const char* refusal = nullptr;
      if (!(p[1] & 0x80) || p[1] != p[2])
        refusal = "address bytes 1 and 2 must be equal and have bit 7 set";
      else if (stage == Stage::IDLE)
        refusal = "target not synchronised (CMD_SYNC first)";
      else if (length > DATA_LIMIT || unit.target.Find(address, length) == Memory::NONE)
        refusal = "range not wholly inside P-Flash or D-Flash";
      // Cleared before Answer, so that a refused or failed read cannot leave an earlier one usable
      // by CMD_DATA_IN.
      readReady = false;
      Answer(unit, code, what, refusal, [&] {
        readReady = true;
        readAddress = address;
        readLength = length;
      });
      return;
    }
    case CMD_DATA_IN:
      if (!readReady) {
        rec.Violation("CMD_DATA_IN without an accepted CMD_READ before it");
        return;
      }
      // Each accepted CMD_READ serves one CMD_DATA_IN. The bytes are copied only now, so changes
      // to the flash since CMD_READ show up in them.
      readReady = false;
      pending.assign(unit.target.At(readAddress), unit.target.At(readAddress) + readLength);
      pendingWhat = "data of CMD_DATA_IN";
      rec.Note("DONGLE CMD_DATA_IN: " + std::to_string(readLength) + " bytes from " + Addr(readAddress) +
               " wait on 0x81");
      return;
    case CMD_PARAM:
      // Needs no sync, and the value is kept in the World, so the units share the last one
      // written.
      Answer(unit, code, " param=0x" + Hex(p[1]), nullptr, [&] { unit.world->lastParam = p[1]; });
      return;
    default:
      // Answered directly rather than through Answer, so no status fault applies here.
      rec.Violation("unknown command code 0x" + Hex(code));
      Respond(unit, code, STATUS_FAILED);
      rec.Note("DONGLE unknown command 0x" + Hex(code) + " -> 0x00");
      return;
  }
}

}  // namespace sim
