#pragma once
// Request blocks exchanged with the filter driver, byte for byte: packed little-endian structs with
// their sizes and offsets checked at compile time. The console, the driver library and the driver
// simulator share them.

#include <bit>
#include <cstddef>
#include <cstdint>

// The driver's blocks are little-endian; the structs below describe them in place.
static_assert(std::endian::native == std::endian::little, "the driver's blocks are little-endian");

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


// The 164-byte record of LAN/WAN parameters and options (group 1, bytes 4 to 167 of the request).
// Addresses are in network byte order, the other words little-endian; unset fields are 0.
struct DriverConfigRecord {
  std::uint32_t lanAddress;
  std::uint8_t lanMac[6];
  std::uint8_t reserved10[26];
  std::uint32_t webLogin;
  std::uint32_t reserved40;
  std::uint32_t accessRules;
  std::uint32_t siteLogging;
  std::uint32_t urlLogging;
  std::uint32_t bridgeMode;
  std::uint32_t routerAddress;
  std::uint32_t clientIsolation;
  std::uint8_t reserved68[8];
  std::uint16_t reserved76;
  std::uint32_t reserved78;
  std::uint16_t reserved82;
  std::uint8_t isolationSegment;
  std::uint8_t reserved85[3];
  std::uint32_t plugPlay;
  std::uint32_t gatewayForwardsDns;
  std::uint32_t dnsServer;  // alone in an otherwise zero record: a DNS update
  std::uint32_t dnsTakeover;
  std::uint32_t bandwidthMode;
  std::uint32_t wanDownRate;  // bytes per second
  std::uint32_t wanUpRate;
  std::uint32_t arpProtection;
  std::uint32_t noArpProbing;
  std::uint32_t nat;
  std::uint32_t upnp;
  std::uint32_t clientPppoe;
  std::uint32_t pppoeDns1;
  std::uint32_t pppoeDns2;
  std::uint32_t fragement;
  std::uint32_t nattype;
  std::uint32_t managesocket;
  std::uint32_t wanSegmentHosts;
  std::uint32_t wanSegmentMaxRate;
};

// One host's entry in the host table: its MAC and whether the MAC is known.
struct DriverHostEntry {
  std::uint8_t mac[6];
  std::uint8_t macValid;
};

constexpr int DRIVER_TABLE_ROWS = 2048;

// Every host the driver passes, with its counters (group 2, read into the caller's block).
struct DriverHostTable {
  std::uint8_t header[4];  // 0x99, group 2, direction 0, 0
  std::uint32_t address[DRIVER_TABLE_ROWS];  // network byte order
  std::uint32_t bytesDown[DRIVER_TABLE_ROWS];  // since the host's last fold
  std::uint32_t bytesUp[DRIVER_TABLE_ROWS];
  std::uint32_t totalBytes[DRIVER_TABLE_ROWS];  // not read by the console
  DriverHostEntry entry[DRIVER_TABLE_ROWS];
  std::uint32_t count;  // entries 0 to count - 1 are valid; at most 2048 after a read
  std::uint32_t status;
};

// Per session slot, the four most recent destinations (group 12, the caller's block). A destination
// address of 0 ends a slot's list.
struct DriverSlotTable {
  std::uint8_t header[4];  // 0x99, group 12, direction 0, 0
  std::uint32_t slotValue[DRIVER_TABLE_ROWS];  // not read by the console
  std::uint32_t destination[DRIVER_TABLE_ROWS][4];  // network byte order
  std::uint8_t protocol[DRIVER_TABLE_ROWS][4];  // IP protocol number
  std::uint16_t port[DRIVER_TABLE_ROWS][4];  // destination port, network byte order
  std::uint32_t reserved;
  std::uint32_t status;
};

// Hosts with traffic since the last read (group 10, the caller's block).
struct HostActivityTable {
  std::uint8_t header[4];  // 0x99, group 10, direction 0, 0
  std::uint32_t address[DRIVER_TABLE_ROWS];
  std::uint8_t active[DRIVER_TABLE_ROWS];
  std::uint32_t count;  // at most 2048 after a read
  std::uint32_t status;
};

// Group 9: a table whose meaning is the driver's (the caller's block).
struct DriverGroup9Table {
  std::uint8_t header[4];
  std::uint8_t data[22532];
  std::uint32_t status;
};

// Group 11: one value (the caller's block).
struct DriverGroup11Block {
  std::uint8_t header[4];
  std::uint32_t value;
  std::uint32_t status;
};

// One record of the driver's event queue: 5 bytes, the value unaligned.
struct DriverEventRecord {
  std::uint8_t type;
  std::uint32_t value;  // type 5: a client's IPv4 address, network byte order
};

// A u32 and a u16 passed together (a WAN gateway's MAC: its first four bytes and its last two).
struct DriverWordPair {
  std::uint32_t word;
  std::uint16_t half;
};

constexpr int DRIVER_ADAPTER_LIST_MAX = 10;
constexpr int DRIVER_ADAPTER_TEXT_UNITS = 128;

// The caller's table of the adapter list: the answer's first word, then ten names and ten
// descriptions of 128 UTF-16 units each, terminated.
struct DriverAdapterList {
  std::uint32_t first;
  char16_t name[DRIVER_ADAPTER_LIST_MAX][DRIVER_ADAPTER_TEXT_UNITS];
  char16_t description[DRIVER_ADAPTER_LIST_MAX][DRIVER_ADAPTER_TEXT_UNITS];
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

static_assert(sizeof(DriverConfigRecord) == 164);
static_assert(offsetof(DriverConfigRecord, lanMac) == 4);
static_assert(offsetof(DriverConfigRecord, webLogin) == 36);
static_assert(offsetof(DriverConfigRecord, accessRules) == 44);
static_assert(offsetof(DriverConfigRecord, siteLogging) == 48);
static_assert(offsetof(DriverConfigRecord, urlLogging) == 52);
static_assert(offsetof(DriverConfigRecord, bridgeMode) == 56);
static_assert(offsetof(DriverConfigRecord, routerAddress) == 60);
static_assert(offsetof(DriverConfigRecord, clientIsolation) == 64);
static_assert(offsetof(DriverConfigRecord, reserved76) == 76);
static_assert(offsetof(DriverConfigRecord, reserved78) == 78);
static_assert(offsetof(DriverConfigRecord, reserved82) == 82);
static_assert(offsetof(DriverConfigRecord, isolationSegment) == 84);
static_assert(offsetof(DriverConfigRecord, plugPlay) == 88);
static_assert(offsetof(DriverConfigRecord, gatewayForwardsDns) == 92);
static_assert(offsetof(DriverConfigRecord, dnsServer) == 96);
static_assert(offsetof(DriverConfigRecord, dnsTakeover) == 100);
static_assert(offsetof(DriverConfigRecord, bandwidthMode) == 104);
static_assert(offsetof(DriverConfigRecord, wanDownRate) == 108);
static_assert(offsetof(DriverConfigRecord, wanUpRate) == 112);
static_assert(offsetof(DriverConfigRecord, arpProtection) == 116);
static_assert(offsetof(DriverConfigRecord, noArpProbing) == 120);
static_assert(offsetof(DriverConfigRecord, nat) == 124);
static_assert(offsetof(DriverConfigRecord, upnp) == 128);
static_assert(offsetof(DriverConfigRecord, clientPppoe) == 132);
static_assert(offsetof(DriverConfigRecord, pppoeDns1) == 136);
static_assert(offsetof(DriverConfigRecord, pppoeDns2) == 140);
static_assert(offsetof(DriverConfigRecord, fragement) == 144);
static_assert(offsetof(DriverConfigRecord, nattype) == 148);
static_assert(offsetof(DriverConfigRecord, managesocket) == 152);
static_assert(offsetof(DriverConfigRecord, wanSegmentHosts) == 156);
static_assert(offsetof(DriverConfigRecord, wanSegmentMaxRate) == 160);

static_assert(sizeof(DriverHostEntry) == 7);
static_assert(sizeof(DriverHostTable) == 47116);
static_assert(offsetof(DriverHostTable, address) == 4);
static_assert(offsetof(DriverHostTable, bytesDown) == 8196);
static_assert(offsetof(DriverHostTable, bytesUp) == 16388);
static_assert(offsetof(DriverHostTable, totalBytes) == 24580);
static_assert(offsetof(DriverHostTable, entry) == 32772);
static_assert(offsetof(DriverHostTable, count) == 47108);
static_assert(offsetof(DriverHostTable, status) == 47112);

static_assert(sizeof(DriverSlotTable) == 65548);
static_assert(offsetof(DriverSlotTable, slotValue) == 4);
static_assert(offsetof(DriverSlotTable, destination) == 8196);
static_assert(offsetof(DriverSlotTable, protocol) == 40964);
static_assert(offsetof(DriverSlotTable, port) == 49156);
static_assert(offsetof(DriverSlotTable, reserved) == 65540);
static_assert(offsetof(DriverSlotTable, status) == 65544);

static_assert(sizeof(HostActivityTable) == 10252);
static_assert(offsetof(HostActivityTable, address) == 4);
static_assert(offsetof(HostActivityTable, active) == 8196);
static_assert(offsetof(HostActivityTable, count) == 10244);
static_assert(offsetof(HostActivityTable, status) == 10248);

static_assert(sizeof(DriverGroup9Table) == 22540);
static_assert(offsetof(DriverGroup9Table, status) == 22536);
static_assert(sizeof(DriverGroup11Block) == 12);
static_assert(offsetof(DriverGroup11Block, value) == 4);
static_assert(offsetof(DriverGroup11Block, status) == 8);

static_assert(sizeof(DriverEventRecord) == 5);
static_assert(offsetof(DriverEventRecord, value) == 1);
static_assert(sizeof(DriverWordPair) == 6);

static_assert(sizeof(DriverAdapterList) == 5124);
static_assert(offsetof(DriverAdapterList, name) == 4);
static_assert(offsetof(DriverAdapterList, description) == 2564);
