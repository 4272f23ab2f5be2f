#!/usr/bin/env python3
"""Writes bench/results.md from the JSON of the micro-benchmarks and of the loopback benchmark.

usage: report.py MICRO_JSON LOOPBACK_JSON [LOOPBACK_ONE_THREAD_JSON] [LOAD_AVERAGE]
"""
import json
import sys

TYPICAL_FRAME_NS = 2000
P50_RATIO = 1.2
P99_RATIO = 1.5
FRAMES_PER_SECOND = 50_000
IDLE_16_MIB = 40

DESCRIPTIONS = {
    "BM_InputPath/typical": "whole input path, typical frame (1 pointer delta)",
    "BM_InputPath/heavy": "whole input path, heavy frame (256 entries)",
    "BM_Decode/typical": "decode_into, typical frame",
    "BM_Decode/heavy": "decode_into, heavy frame",
    "BM_OnEnvelope/typical": "SessionMachine::on_envelope, typical frame",
    "BM_OnEnvelope/heavy": "SessionMachine::on_envelope, heavy frame",
    "BM_MapFrame/typical": "map_frame, typical frame",
    "BM_MapFrame/heavy": "map_frame, heavy frame",
    "BM_Inject/typical": "authorize_input + map_frame + apply_input, typical frame",
    "BM_Inject/heavy": "authorize_input + map_frame + apply_input, heavy frame",
    "BM_EncodeHeartbeat": "encode, heartbeat envelope",
    "BM_EncodeCapabilities": "encode, capabilities envelope",
    "BM_EncodeTxt": "announce::encode_txt (8 properties)",
    "BM_VerifyManifest": "update::verify of a signed manifest",
}


def micro_rows(doc):
    rows = {}
    for b in doc["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        name = b.get("run_name", b["name"])
        rows[name] = b
    return rows


def fmt(value, digits=0):
    return f"{value:,.{digits}f}"


def verdict(ok):
    return "met" if ok else "**missed**"


def micro_section(rows):
    out = ["## Micro-benchmarks", "",
           "Median of 3 repetitions. Allocations are calls of the global operator new per operation, counted in",
           "the benchmark binary; the input path reuses its envelope, step list and command list as the connection does.",
           "", "| Benchmark | What | Time (ns/op) | CPU (ns/op) | Allocations/op |", "|---|---|---:|---:|---:|"]
    for name, b in rows.items():
        allocs = b.get("allocs", 0)
        out.append(f"| `{name}` | {DESCRIPTIONS.get(name, '')} | {fmt(b['real_time'])} | {fmt(b['cpu_time'])} "
                   f"| {allocs:.2f} |")
    return out


def rate_name(rate):
    return "as fast as possible" if rate == "max" else f"{rate} Hz"


def loopback_section(doc, title):
    agent, echo = doc["servers"]["agent"], doc["servers"]["echo"]
    out = [f"## {title}", "",
           f"{doc['seconds_per_rate']:.0f} s per rate, a ping every 10 ms, server worker threads: {doc['server_threads']}.",
           "Round trips are measured by the phone from sending a ping to receiving its pong.", "",
           "| Rate | Server | Frames/s | RTT p50 (µs) | RTT p99 (µs) | RTT max (µs) | CPU ms / 1000 frames |",
           "|---|---|---:|---:|---:|---:|---:|"]
    for a, e in zip(agent["runs"], echo["runs"]):
        for label, run in (("agent", a), ("floor", e)):
            failure = f" ({run['failure']})" if "failure" in run else ""
            out.append(f"| {rate_name(a['rate'])} | {label}{failure} | {fmt(run['frames_per_second'])} "
                       f"| {fmt(run['rtt_p50_us'])} | {fmt(run['rtt_p99_us'])} | {fmt(run['rtt_max_us'])} "
                       f"| {fmt(run['cpu_ms_per_1000_frames'], 1)} |")
    out += ["", "| Rate | agent / floor, p50 | agent / floor, p99 |", "|---|---:|---:|"]
    for r in doc["ratios"]:
        out.append(f"| {rate_name(r['rate'])} | {r['p50']:.2f} | {r['p99']:.2f} |")
    out += ["", "| Resident memory (KiB) | agent VmRSS | agent VmHWM (peak) | floor VmRSS | floor VmHWM (peak) |",
            "|---|---:|---:|---:|---:|"]
    for key, label in (("memory_idle", "idle"), ("memory_16_idle", "16 idle connections"),
                       ("memory_after_flood", "after the flood")):
        out.append(f"| {label} | {fmt(agent[key]['rss_kib'])} | {fmt(agent[key]['peak_kib'])} "
                   f"| {fmt(echo[key]['rss_kib'])} | {fmt(echo[key]['peak_kib'])} |")
    return out


def targets_section(rows, doc):
    typical = rows.get("BM_InputPath/typical", {})
    ratio_1000 = next(r for r in doc["ratios"] if r["rate"] == 1000)
    flood = next(r for r in doc["servers"]["agent"]["runs"] if r["rate"] == "max")
    idle16 = doc["servers"]["agent"]["memory_16_idle"]["peak_kib"] / 1024
    ns = typical.get("real_time", float("inf"))
    allocs = typical.get("allocs", float("inf"))
    return ["## Targets", "", "| Target | Measured | |", "|---|---|---|",
            f"| typical frame under 2 µs | {fmt(ns)} ns | {verdict(ns < TYPICAL_FRAME_NS)} |",
            f"| no allocation on the input path | {allocs:.2f} per frame | {verdict(allocs == 0)} |",
            f"| at 1,000 frames/s, ping p50 within 1.2× of the floor | {ratio_1000['p50']:.2f}× "
            f"| {verdict(ratio_1000['p50'] <= P50_RATIO)} |",
            f"| at 1,000 frames/s, ping p99 within 1.5× of the floor | {ratio_1000['p99']:.2f}× "
            f"| {verdict(ratio_1000['p99'] <= P99_RATIO)} |",
            f"| at least 50,000 frames/s on one connection | {fmt(flood['frames_per_second'])} "
            f"| {verdict(flood['frames_per_second'] >= FRAMES_PER_SECOND)} |",
            f"| under 40 MiB resident with 16 idle connections | {idle16:.1f} MiB (peak) "
            f"| {verdict(idle16 < IDLE_16_MIB)} |"]


def main(argv):
    micro = json.load(open(argv[1]))
    loopback = json.load(open(argv[2]))
    single = json.load(open(argv[3])) if len(argv) > 3 and argv[3] else None
    load = argv[4] if len(argv) > 4 else "unknown"
    rows = micro_rows(micro)
    out = ["# Benchmark results", "",
           "Written by `scripts/bench`. Release build (-O2, no sanitizers) in `build/bench`.", "",
           "| Machine | |", "|---|---|",
           f"| Date | {loopback['date']} |",
           f"| Processor cores | {loopback['cores']} |",
           f"| CPU | {micro['context'].get('mhz_per_cpu', '?')} MHz per core |",
           f"| Load average at the start | {load} |", ""]
    out += targets_section(rows, loopback) + [""]
    out += micro_section(rows) + [""]
    out += loopback_section(loopback, "Loopback: agent against the floor") + [""]
    if single:
        out += loopback_section(single, "Loopback, diagnostic: the same with one server worker thread") + [""]
    out += ["The floor is a server built from the same libraries with the same TLS configuration, socket options",
            "and WebSocket settings that only reads and discards messages (Beast answers the pings). Both servers",
            "run in child processes of the benchmark; memory is read from /proc/<pid>/status and processor time",
            "from /proc/<pid>/stat. The agent is the control server with AppState, a paired phone and an injector",
            "that does nothing. Both run on the agent's runtime: an io_context per worker thread, the accept loop",
            "on the first, each connection on the next worker in turn, so that all of a connection's tasks share",
            "one thread.", "",
            "The reference phone writes each frame and waits for the write before the next, on one thread, so the",
            "floor's frames/s is also the most this client sends on this machine. Processor time per 1000 frames",
            "includes the 100 pings a second and the heartbeats, which dominate it at the low rates."]
    print("\n".join(out))


if __name__ == "__main__":
    main(sys.argv)
