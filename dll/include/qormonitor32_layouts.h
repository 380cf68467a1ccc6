#pragma once
// Request blocks exchanged with the filter driver, byte for byte: packed little-endian structs with
// their sizes and offsets checked at compile time. The console, the driver library and the driver
// simulator share them.

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

// One client's rules (group 0x13), sent at admission. The caller zero-fills it and sets clientIp;
// the driver library writes the request header; the driver sets status when it accepted the block.
struct AccessControlBlock {
  std::uint8_t header[4];          // 0x99, group 0x13, direction, 0
  std::uint32_t clientIp;          // network byte order
  std::uint32_t addressList[2048]; // network order; a word 0 says the next word is a network pattern
  std::uint32_t addressWordCount;
  char siteList1[8192];            // NUL-terminated texts back to back
  std::uint32_t siteList1Bytes;    // terminators included
  char siteList2[2048];
  std::uint32_t siteList2Bytes;
  char siteList3[2048];
  std::uint32_t siteList3Bytes;
  char siteList4[2048];
  std::uint32_t siteList4Bytes;
  char siteList5[2048];
  std::uint32_t siteList5Bytes;
  std::uint16_t ports[32];         // little-endian
  std::uint32_t portCount;         // 0..32
  std::uint32_t mode;              // 1 or 2, else 0
  std::uint32_t icmp;
  std::uint32_t udp;
  std::uint32_t igmp;
  std::uint32_t socks;
  std::uint32_t qq;
  std::uint32_t msn;
  std::uint32_t yahoo;
  std::uint32_t proxy;
  std::uint32_t emule;
  std::uint32_t ftp;
  std::uint32_t flashget;
  std::uint32_t status;
};

#pragma pack(pop)

static_assert(sizeof(AccessControlBlock) == 24728);
static_assert(offsetof(AccessControlBlock, clientIp) == 4);
static_assert(offsetof(AccessControlBlock, addressList) == 8);
static_assert(offsetof(AccessControlBlock, addressWordCount) == 8200);
static_assert(offsetof(AccessControlBlock, siteList1) == 8204);
static_assert(offsetof(AccessControlBlock, siteList1Bytes) == 16396);
static_assert(offsetof(AccessControlBlock, siteList2) == 16400);
static_assert(offsetof(AccessControlBlock, siteList2Bytes) == 18448);
static_assert(offsetof(AccessControlBlock, siteList3) == 18452);
static_assert(offsetof(AccessControlBlock, siteList3Bytes) == 20500);
static_assert(offsetof(AccessControlBlock, siteList4) == 20504);
static_assert(offsetof(AccessControlBlock, siteList4Bytes) == 22552);
static_assert(offsetof(AccessControlBlock, siteList5) == 22556);
static_assert(offsetof(AccessControlBlock, siteList5Bytes) == 24604);
static_assert(offsetof(AccessControlBlock, ports) == 24608);
static_assert(offsetof(AccessControlBlock, portCount) == 24672);
static_assert(offsetof(AccessControlBlock, mode) == 24676);
static_assert(offsetof(AccessControlBlock, icmp) == 24680);
static_assert(offsetof(AccessControlBlock, flashget) == 24720);
static_assert(offsetof(AccessControlBlock, status) == 24724);
