#pragma once
// The request transport over the device channel: one message out, one answer back, checked as
// outside input before anything reaches the caller.

#include <cstdint>
#include <span>
#include <vector>

#include "dll/block_io.h"
#include "dll/driver_adapter.h"

namespace qor::dll {

// One exchange on the channel.
struct ChannelExchange {
  std::uint32_t code = 0;                  // an IOCTL code or a raw-frame code
  std::span<const std::uint8_t> block;     // sent after the header
  std::uint32_t lengthField = 0;           // the header's length word
  int descriptor = -1;                     // attached as SCM_RIGHTS when >= 0
  std::span<std::uint8_t> answer;          // room for the answer's block
  bool exactAnswer = false;                // the answer's block must fill `answer` exactly
  std::uint32_t maxBytesReturned = 0;      // a larger bytes-returned word is malformed
  bool returnedWithinBlock = false;        // bytes returned must not exceed the answer's block
};

struct ChannelAnswer {
  std::uint32_t deviceResult = 0;
  std::uint32_t bytesReturned = 0;
  std::size_t blockLength = 0;  // bytes of the answer's block written into `answer`
};

// Sends the exchange on sock and waits for its answer (at most the answer time-out). False on any
// failure: a send error, a peer that went away, silence, or a malformed answer (shorter than its
// header, a block of another length, bytes returned beyond the buffer, a truncated message, attached
// descriptors). On failure the socket is closed and sock becomes -1, since the channel may be out of
// step; every later exchange on it then fails at once.
bool Transact(int& sock, const ChannelExchange& exchange, ChannelAnswer* answer);

// Transact on an adapter's socket, one exchange at a time.
bool Transact(DriverAdapter& adapter, const ChannelExchange& exchange, ChannelAnswer* answer);

// Writes the request header (tag, group, direction, reserved 0) and clears the status word.
void WriteRequestHeader(Block block, std::uint8_t group, std::uint8_t direction);

// The request transport of every request export: sends the built block with IOCTL_DRIVER_REQUEST
// and, when the device result and the status word are both non-zero, copies the answer over the
// block and returns the device result; otherwise 0 with the block as it was. A null adapter gives 0.
std::uint32_t SendRequest(DriverAdapter* adapter, Block block, int descriptor = -1);

// A zero-filled request block of a group's exact size with its header written.
class RequestBlock {
 public:
  RequestBlock(std::uint8_t group, std::uint8_t direction) : bytes_(DRIVER_BLOCK_SIZE[group]) {
    WriteRequestHeader(bytes_, group, direction);
  }
  Block bytes() { return bytes_; }
  std::span<const std::uint8_t> answer() const { return bytes_; }
  // SendRequest on this block; afterwards the block holds the answer when the result is non-zero.
  std::uint32_t Send(DriverAdapter* adapter) { return SendRequest(adapter, bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// How long an answer is awaited: 5,000 ms, or $QOR_DRIVER_TIMEOUT_MS (1 to 60,000) when set, so that
// tests of the console can shorten it; SetAnswerTimeoutMs overrides both, and setting 0 goes back to them.
int AnswerTimeoutMs();
void SetAnswerTimeoutMs(int ms);

// Runs an export's body; an exception (an allocation failure) gives 0 and never crosses the C boundary.
template <class F>
std::uint32_t Guarded(F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return 0;
  }
}

}  // namespace qor::dll
