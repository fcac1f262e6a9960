#include "dongle/BdmDongle.h"

#include <cstring>

#include "dongle/LinkReport.h"

namespace dongle {

namespace {

// A 32-bit length, least significant byte first.
void PutLength(std::uint8_t* at, std::uint32_t length) {
  at[0] = static_cast<std::uint8_t>(length);
  at[1] = static_cast<std::uint8_t>(length >> 8);
  at[2] = static_cast<std::uint8_t>(length >> 16);
  at[3] = static_cast<std::uint8_t>(length >> 24);
}

// A 24-bit target address as the dongle takes it: bits 16-23 first, then bits 0-15 as a
// little-endian number. Bits 24-31 are not sent.
void PutAddress(std::uint8_t* at, std::uint32_t address) {
  at[0] = static_cast<std::uint8_t>(address >> 16);
  at[1] = static_cast<std::uint8_t>(address);
  at[2] = static_cast<std::uint8_t>(address >> 8);
}

// The answer as text, for the reason beside a version mismatch.
void NoteIdentity(LinkReport& report, const std::uint8_t* answer) {
  report.identityAnswered = true;
  for (int i = 0; i < PACKET_SIZE; ++i) report.identity[i] = static_cast<char>(answer[i]);
  report.identity[PACKET_SIZE] = '\0';
}

}  // namespace

int BdmDongle::Connect() {
  const int opened =
      chosenDevice != nullptr ? OpenDevice(chosenDevice) : Open(DONGLE_VENDOR_ID, DONGLE_PRODUCT_ID);
  if (opened == 0) return CONNECT_NOT_FOUND;
  commandBuffer[0] = CMD_IDENTIFY;
  if (WritePacket(commandBuffer) == 0) return CONNECT_IO_FAILED;
  // The identity answer has no status byte; it does not replace the packet.
  std::uint8_t answer[PACKET_SIZE];
  if (ReadPacket(answer) == 0) return CONNECT_IO_FAILED;
  // Up to and including the NUL after the 22 characters; what follows is not looked at.
  for (int i = 0; i <= DONGLE_IDENTITY_LENGTH; ++i) {
    if (answer[i] != static_cast<std::uint8_t>(DONGLE_IDENTITY[i])) {
      NoteIdentity(Report(), answer);
      return CONNECT_WRONG_IDENTITY;
    }
  }
  return CONNECT_OK;
}

int BdmDongle::Disconnect() {
  Close();
  return 1;
}

int BdmDongle::Exchange() {
  if (WritePacket(commandBuffer) == 0) return 0;
  if (ReadPacket(commandBuffer) == 0) return 0;
  return commandBuffer[0];
}

int BdmDongle::Sync() {
  commandBuffer[0] = CMD_SYNC;
  return Exchange();
}

int BdmDongle::InitFlash() {
  commandBuffer[0] = CMD_INIT_FLASH;
  return Exchange();
}

int BdmDongle::Erase() {
  commandBuffer[0] = CMD_ERASE;
  return Exchange();
}

int BdmDongle::SendEnd() {
  commandBuffer[0] = CMD_END;
  return WritePacket(commandBuffer);
}

int BdmDongle::WriteBlock(std::uint32_t address, const std::uint8_t* data, std::uint32_t length,
                          int flashCommand) {
  if (packedBlocks) return WriteBlockPacked(address, data, length, flashCommand);
  return WriteBlockInThree(address, data, length, flashCommand);
}

int BdmDongle::WriteBlockInThree(std::uint32_t address, const std::uint8_t* data, std::uint32_t length,
                                 int flashCommand) {
  if (length > COMMAND_BUFFER_SIZE) return 0;
  commandBuffer[0] = CMD_DATA_OUT;
  PutLength(commandBuffer + 1, length);
  if (WritePacket(commandBuffer) == 0) return 0;
  if (length != 0) std::memmove(commandBuffer, data, length);
  if (WriteData(commandBuffer, length) == 0) return 0;
  // Bytes 9-63 still hold the staged block: they go out with the program packet.
  commandBuffer[0] = CMD_PROGRAM;
  commandBuffer[1] = static_cast<std::uint8_t>(flashCommand);
  PutAddress(commandBuffer + 2, address);
  PutLength(commandBuffer + 5, length);
  if (WritePacket(commandBuffer) == 0) return 0;
  if (ReadPacket(commandBuffer) == 0) return 0;
  return commandBuffer[0];
}

int BdmDongle::WriteBlockPacked(std::uint32_t address, const std::uint8_t* data, std::uint32_t length,
                                int flashCommand) {
  if (length > COMMAND_BUFFER_SIZE) return 0;
  // A short data packet would end the transfer there.
  if (length == 0 || length % PACKET_SIZE != 0) return WriteBlockInThree(address, data, length, flashCommand);
  // The packets as WriteBlock builds them in commandBuffer, one after the other; the
  // command buffer ends as it does there.
  std::uint8_t packets[PACKET_SIZE + COMMAND_BUFFER_SIZE + PACKET_SIZE];
  commandBuffer[0] = CMD_DATA_OUT;
  PutLength(commandBuffer + 1, length);
  std::memcpy(packets, commandBuffer, PACKET_SIZE);
  std::memmove(commandBuffer, data, length);
  std::memcpy(packets + PACKET_SIZE, commandBuffer, length);
  commandBuffer[0] = CMD_PROGRAM;
  commandBuffer[1] = static_cast<std::uint8_t>(flashCommand);
  PutAddress(commandBuffer + 2, address);
  PutLength(commandBuffer + 5, length);
  std::memcpy(packets + PACKET_SIZE + length, commandBuffer, PACKET_SIZE);
  if (WritePackets(packets, PACKET_SIZE + length + PACKET_SIZE) == 0) return 0;
  if (ReadPacket(commandBuffer) == 0) return 0;
  return commandBuffer[0];
}

int BdmDongle::ProgramPhrase(std::uint32_t address, const std::uint8_t* data) {
  commandBuffer[0] = CMD_PROGRAM_PHRASE;
  commandBuffer[1] = PHRASE_FLASH_COMMAND;
  PutAddress(commandBuffer + 2, address);
  std::memmove(commandBuffer + 5, data, PHRASE_SIZE);
  return Exchange();
}

int BdmDongle::ReadMemory(std::uint32_t address, std::uint8_t* destination, std::uint32_t length) {
  if (RequestRead(address, length) == 0) return 0;
  return ReadData(destination, length);
}

int BdmDongle::ReadMemoryExact(std::uint32_t address, std::uint8_t* destination, std::uint32_t length) {
  if (RequestRead(address, length) == 0) return 0;
  return ReadDataExact(destination, length);
}

int BdmDongle::RequestRead(std::uint32_t address, std::uint32_t length) {
  if (length > STAGING_BUFFER_SIZE) return 0;
  // The high address byte, with bit 7 set, goes in twice before the low two.
  const std::uint8_t high = static_cast<std::uint8_t>((address >> 16) | 0x80);
  commandBuffer[0] = CMD_READ;
  commandBuffer[1] = high;
  commandBuffer[2] = high;
  commandBuffer[3] = static_cast<std::uint8_t>(address);
  commandBuffer[4] = static_cast<std::uint8_t>(address >> 8);
  PutLength(commandBuffer + 5, length);
  if (WritePacket(commandBuffer) == 0) return 0;
  if (ReadPacket(commandBuffer) == 0) return 0;
  if (commandBuffer[0] == 0) return 0;
  commandBuffer[0] = CMD_DATA_IN;
  PutLength(commandBuffer + 1, DATA_IN_ANNOUNCED_LENGTH);
  return WritePacket(commandBuffer);
}

int BdmDongle::SendParam(int parameter) {
  commandBuffer[0] = CMD_PARAM;
  commandBuffer[1] = static_cast<std::uint8_t>(parameter);
  return Exchange();
}

}  // namespace dongle
