#!/usr/bin/python3
"""An independent PPPoE peer for the tests, built on scapy.

  build                 stdin: one case a line, "DSTMAC SRCMAC SESSIONID ID USERHEX PASSHEX [pad]";
                        prints the Ethernet frame of a PAP Authenticate-Request as hex, one a line.
                        "-" stands for an empty user or password.
  decode                stdin: reply datagrams as hex, one a line; prints one JSON object a line.
  forge --iface IF --src A --sport P --dst LAN [--dmac MAC] HEX
                        sends one raw UDP datagram to LAN:11114 with any source address and port.
"""
import json
import sys

from scapy.all import Ether, IP, UDP, Raw, PPPoE, PPP, sendp, conf  # noqa: E402
from scapy.layers.ppp import PPP_PAP_Request, PPP_PAP_Response  # noqa: E402


def unhex(text):
    return b"" if text == "-" else bytes.fromhex(text)


def build():
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        dst, src, session, ident, user, password = words[:6]
        frame = (Ether(dst=dst, src=src, type=0x8864) / PPPoE(sessionid=int(session, 0)) /
                 PPP(proto=0xc023) /
                 PPP_PAP_Request(id=int(ident, 0), username=unhex(user), password=unhex(password)))
        data = bytes(frame)
        if len(words) > 6 and words[6] == "pad" and len(data) < 60:
            data += b"\0" * (60 - len(data))
        print(data.hex())


def decode():
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        data = bytes.fromhex(line)
        out = {"length": len(data), "address": ".".join(str(b) for b in data[:4])}
        frame = Ether(data[4:])
        out["dst"] = frame.dst
        out["src"] = frame.src
        if PPPoE in frame:
            out["sessionid"] = frame[PPPoE].sessionid
            out["pppoe_len"] = frame[PPPoE].len
        if PPP in frame:
            out["proto"] = frame[PPP].proto
        if PPP_PAP_Response in frame:
            pap = frame[PPP_PAP_Response]
            out["code"] = pap.code
            out["id"] = pap.id
            out["pap_len"] = pap.len
            out["msg_len"] = pap.msg_len
            out["message_hex"] = bytes(pap.message).hex()
        print(json.dumps(out))


def forge(args):
    options = {}
    rest = []
    i = 0
    while i < len(args):
        if args[i].startswith("--"):
            options[args[i][2:]] = args[i + 1]
            i += 2
        else:
            rest.append(args[i])
            i += 1
    conf.verb = 0
    packet = (Ether(dst=options.get("dmac", "ff:ff:ff:ff:ff:ff")) /
              IP(src=options["src"], dst=options["dst"]) /
              UDP(sport=int(options["sport"]), dport=11114) / Raw(bytes.fromhex(rest[0])))
    sendp(packet, iface=options["iface"], verbose=False)


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    if sys.argv[1] == "build":
        build()
    elif sys.argv[1] == "decode":
        decode()
    elif sys.argv[1] == "forge":
        forge(sys.argv[2:])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
