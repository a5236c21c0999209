#!/usr/bin/env python3
"""Measures qelc serve on 127.0.0.1: N small compiles through the service against N
`qelc compile` processes, and a load test with wrk (Debian's wrk, bounded in time and
connections). Prints the figures that docs/benchmarks.md quotes.

    scripts/serve-bench.py BUILD_DIR [--compiles 200] [--seconds 10] [--connections 64] [-j N]
"""
import argparse
import base64
import http.client
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)


def start(qelc, root, jobs):
    proc = subprocess.Popen([qelc, "serve", "--root", root, "--listen", "127.0.0.1:0", "-j", str(jobs)],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    line = proc.stdout.readline().decode()
    match = re.fullmatch(r"listening on http://127\.0\.0\.1:(\d+)/\n", line)
    if not match:
        proc.kill()
        sys.exit("qelc serve did not start: %r" % line)
    return proc, int(match.group(1))


def through_service(port, request, count):
    conn = http.client.HTTPConnection("127.0.0.1", port)
    body = json.dumps(request)
    started = time.perf_counter()
    for _ in range(count):
        conn.request("POST", "/api/compile", body, {"Content-Type": "application/json"})
        answer = json.loads(conn.getresponse().read())
        if "program" not in answer:
            sys.exit("a compile through the service failed: %s" % answer.get("log"))
    elapsed = time.perf_counter() - started
    conn.close()
    return elapsed, base64.b64decode(answer["program"])


def processes(qelc, master, args, out, count):
    started = time.perf_counter()
    for _ in range(count):
        subprocess.run([qelc, "compile", master, "-o", out, "--no-sync", *args], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - started


def wrk(port, request, seconds, connections, threads, folder):
    script = os.path.join(folder, "compile.lua")
    with open(script, "w") as f:
        f.write('wrk.method = "POST"\nwrk.body = %s\nwrk.headers["Content-Type"] = "application/json"\n'
                % json.dumps(json.dumps(request)))
    result = subprocess.run(["wrk", "-t", str(threads), "-c", str(connections), "-d", "%ds" % seconds,
                             "--latency", "-s", script, "http://127.0.0.1:%d/api/compile" % port],
                            check=True, capture_output=True, text=True)
    return result.stdout


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--compiles", type=int, default=200)
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--connections", type=int, default=64)
    parser.add_argument("-j", "--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--generated-mb", type=float, default=1.0,
                        help="also load-test a generated master of this size (0: no)")
    options = parser.parse_args()
    qelc = os.path.join(options.build, "cli", "qelc")
    folder = tempfile.mkdtemp(prefix="qelc-serve-bench-")
    try:
        root = os.path.join(folder, "root")
        os.makedirs(root)
        shutil.copy(os.path.join(SOURCE, "examples", "harness.qel"), os.path.join(root, "harness.qel"))
        proc, port = start(qelc, root, options.jobs)
        try:
            request = {"master": "harness.qel", "features": ["BASE", "LHD"], "variables": {"$CTN": "4711"}}
            through_service(port, request, 5)  # the first one parses the master
            served, program = through_service(port, request, options.compiles)
            out = os.path.join(folder, "cli.zrf")
            master = os.path.join(root, "harness.qel")
            args = ["-f", "BASE", "-f", "LHD", "--var", "$CTN=4711"]
            spawned = processes(qelc, master, args, out, options.compiles)
            with open(out, "rb") as f:
                same = f.read() == program
            print("%d compiles of examples/harness.qel: service %.3f s (%.2f ms each), processes %.3f s "
                  "(%.2f ms each); ratio 1/%.1f; programs identical: %s"
                  % (options.compiles, served, 1000 * served / options.compiles, spawned,
                     1000 * spawned / options.compiles, spawned / served, same))
            print("\nwrk, examples/harness.qel, -j %d:" % options.jobs)
            print(wrk(port, request, options.seconds, options.connections, 4, folder))
            if options.generated_mb > 0:
                generate = os.path.join(options.build, "bench", "qel_generate")
                big = os.path.join(root, "generated.qel")
                subprocess.run([generate, "-o", big, "--size-mb", str(options.generated_mb)], check=True,
                               stdout=subprocess.DEVNULL)
                features = subprocess.run([qelc, "features", big], check=True, capture_output=True,
                                          text=True).stdout.split()
                big_request = {"master": "generated.qel", "features": features[: max(1, len(features) // 2)]}
                through_service(port, big_request, 1)
                print("wrk, a generated master of %.1f MB (%d bytes), half its %d codes, -j %d:"
                      % (options.generated_mb, os.path.getsize(big), len(features), options.jobs))
                print(wrk(port, big_request, options.seconds, options.connections, 4, folder))
            with open("/proc/%d/status" % proc.pid) as f:
                peak = [line.split()[1] for line in f if line.startswith("VmHWM:")][0]
            print("peak resident memory of the service: %d MiB" % (int(peak) // 1024))
        finally:
            proc.send_signal(signal.SIGTERM)
            proc.wait()
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
