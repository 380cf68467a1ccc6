#!/usr/bin/env python3
"""upnp_soap_load.py --host H --port P --control PATH --desc PATH --client ADDR [--pairs N] [--gets N]

Sends N AddPortMapping/DeletePortMapping pairs of WANIPConnection:1 (one connection per call, external
ports cycling within 10 values) and N GETs of the device description to one UPnP gateway, and prints
one line: "soap_calls N soap_seconds S gets N get_seconds S failures F". Standard library only; every
call has a 5 s time-out and the whole run is bounded by the counts.
"""
import argparse
import http.client
import sys
import time

SERVICE = "urn:schemas-upnp-org:service:WANIPConnection:1"


def envelope(action, args):
    inner = "".join("<%s>%s</%s>" % (k, v, k) for k, v in args)
    return ('<?xml version="1.0"?>\r\n'
            '<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
            '<u:%s xmlns:u="%s">%s</u:%s></s:Body></s:Envelope>\r\n' % (action, SERVICE, inner, action)).encode()


def call(host, port, method, path, body=None, action=None):
    conn = http.client.HTTPConnection(host, port, timeout=5)
    try:
        headers = {"Connection": "close"}
        if body is not None:
            headers["Content-Type"] = 'text/xml; charset="utf-8"'
            headers["SOAPAction"] = '"%s#%s"' % (SERVICE, action)
        conn.request(method, path, body=body, headers=headers)
        response = conn.getresponse()
        response.read()
        return response.status
    except (OSError, http.client.HTTPException):
        return -1
    finally:
        conn.close()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--host", required=True)
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--control", required=True)
    p.add_argument("--desc", required=True)
    p.add_argument("--client", required=True)
    p.add_argument("--pairs", type=int, default=500)
    p.add_argument("--gets", type=int, default=300)
    a = p.parse_args()

    failures = 0
    start = time.perf_counter()
    for i in range(a.pairs):
        port = str(40000 + i % 10)
        add = envelope("AddPortMapping", [
            ("NewRemoteHost", ""), ("NewExternalPort", port), ("NewProtocol", "TCP"),
            ("NewInternalPort", port), ("NewInternalClient", a.client), ("NewEnabled", "1"),
            ("NewPortMappingDescription", "bench"), ("NewLeaseDuration", "0")])
        delete = envelope("DeletePortMapping", [
            ("NewRemoteHost", ""), ("NewExternalPort", port), ("NewProtocol", "TCP")])
        if call(a.host, a.port, "POST", a.control, add, "AddPortMapping") != 200:
            failures += 1
        if call(a.host, a.port, "POST", a.control, delete, "DeletePortMapping") != 200:
            failures += 1
    soap_seconds = time.perf_counter() - start

    start = time.perf_counter()
    for _ in range(a.gets):
        if call(a.host, a.port, "GET", a.desc) != 200:
            failures += 1
    get_seconds = time.perf_counter() - start
    print("soap_calls %d soap_seconds %.6f gets %d get_seconds %.6f failures %d"
          % (2 * a.pairs, soap_seconds, a.gets, get_seconds, failures))
    return 0 if failures == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
