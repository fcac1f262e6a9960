#pragma once
// The dongle's command set. Every command is one 64-byte packet built in commandBuffer and
// sent from there; most are answered by one 64-byte response whose byte 0 is the status
// (0 failure, anything else success), read back into commandBuffer. Bytes of a packet that
// a command does not set keep whatever the earlier exchanges left there.
#include <cstdint>
#include <type_traits>

#include "dongle/UsbDevice.h"

#ifndef CORVANTA_DONGLE_IDENTITY
#error "CORVANTA_DONGLE_IDENTITY must come from the build (the DONGLE_IDENTITY cache variable)"
#endif

namespace dongle {

constexpr std::uint8_t CMD_IDENTIFY = 0x00;
constexpr std::uint8_t CMD_SYNC = 0x10;
constexpr std::uint8_t CMD_END = 0x11;
constexpr std::uint8_t CMD_INIT_FLASH = 0x12;
constexpr std::uint8_t CMD_ERASE = 0x13;
constexpr std::uint8_t CMD_PROGRAM = 0x14;
constexpr std::uint8_t CMD_READ = 0x15;
constexpr std::uint8_t CMD_PARAM = 0x17;
constexpr std::uint8_t CMD_PROGRAM_PHRASE = 0x18;
constexpr std::uint8_t CMD_DATA_OUT = 0x20;
constexpr std::uint8_t CMD_DATA_IN = 0x21;

// The flash command code that a program-phrase packet always carries (that of P-Flash).
constexpr std::uint8_t PHRASE_FLASH_COMMAND = 0x06;
constexpr std::uint32_t PHRASE_SIZE = 8;
// What a data-in packet announces, whatever the length of the read that follows.
constexpr std::uint32_t DATA_IN_ANNOUNCED_LENGTH = 64;
constexpr std::uint32_t COMMAND_BUFFER_SIZE = 8 * 1024;

// The identity text of the firmware we work with: 22 printable characters and a NUL.
inline constexpr char DONGLE_IDENTITY[] = CORVANTA_DONGLE_IDENTITY;
constexpr int DONGLE_IDENTITY_LENGTH = 22;
static_assert(sizeof(DONGLE_IDENTITY) == DONGLE_IDENTITY_LENGTH + 1, "the dongle identity has 22 characters");

// Connect's results.
constexpr int CONNECT_NOT_FOUND = 0;       // nothing is open
constexpr int CONNECT_OK = 1;              // link open
constexpr int CONNECT_WRONG_IDENTITY = 2;  // link open
constexpr int CONNECT_IO_FAILED = 3;       // link open

class BdmDongle : public UsbDevice {
 public:
  // Opens the link (to chosenDevice when one is set, else to the first dongle found) and
  // asks for the identity. See the CONNECT_ results.
  int Connect();
  // Closes the link; always 1.
  int Disconnect();
  // These return the response's status byte, 0 when a transfer fails.
  int Sync();
  int InitFlash();
  int Erase();
  // 1 when the end packet went out; nothing is read.
  int SendEnd();
  // Sends length bytes (at most COMMAND_BUFFER_SIZE; more is refused with 0 and nothing
  // sent) and has the dongle program them at address with the flash command code.
  int WriteBlock(std::uint32_t address, const std::uint8_t* data, std::uint32_t length, int flashCommand);
  // Programs the 8 bytes at data into P-Flash at address.
  int ProgramPhrase(std::uint32_t address, const std::uint8_t* data);
  // 1 when length bytes (at most STAGING_BUFFER_SIZE; more is refused with 0 and nothing
  // sent) from address arrived in destination.
  int ReadMemory(std::uint32_t address, std::uint8_t* destination, std::uint32_t length);
  // Ours: the same exchange as ReadMemory, but 1 only when exactly length bytes arrived
  // (ReadMemory counts a short read as a read).
  int ReadMemoryExact(std::uint32_t address, std::uint8_t* destination, std::uint32_t length);
  int SendParam(int parameter);

  std::uint8_t commandBuffer[COMMAND_BUFFER_SIZE];
  // Ours, off as a zero-filled dongle starts (the dialog never sets it): WriteBlock sends a
  // block of whole packets as WriteBlockPacked does.
  bool packedBlocks;

  // The same packets as WriteBlock, byte for byte and in the same order, but the data-out
  // packet, the data and the program packet go out as one bulk transfer: a transfer of
  // whole packets ends with no short packet, so the dongle sees the same packet stream in
  // one transfer instead of three. Only for a length of whole packets; else as WriteBlock
  // does it.
  int WriteBlockPacked(std::uint32_t address, const std::uint8_t* data, std::uint32_t length,
                       int flashCommand);

 private:
  // The packet in commandBuffer out, its response back into commandBuffer; the status.
  int Exchange();
  // WriteBlock's three transfers: data-out packet, data, program packet; then the response.
  int WriteBlockInThree(std::uint32_t address, const std::uint8_t* data, std::uint32_t length,
                        int flashCommand);
  // ReadMemory's request: CMD_READ, its status, CMD_DATA_IN. 1 when the data may be read.
  int RequestRead(std::uint32_t address, std::uint32_t length);
};

// The process's dongle is a global that no constructor may touch: its buffers start zero.
static_assert(std::is_trivially_default_constructible_v<BdmDongle>,
              "BdmDongle must stay zero-filled at start");

}  // namespace dongle
