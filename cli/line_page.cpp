// The line page: its HTML, CSS and script in one text, nothing loaded from elsewhere. The script
// builds every element from the state's values as text (never as markup).
#include "cli/line_view.h"

namespace varnel::cli {
namespace {

constexpr const char kPage[] = R"PAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Varnel line</title>
<style>
body { font: 14px/1.4 "DejaVu Sans", sans-serif; margin: 16px; background: #f4f5f7; color: #1d2330; }
h1 { font-size: 20px; margin: 0 0 8px; }
#line { display: flex; gap: 24px; margin: 8px 0 16px; font-size: 16px; }
#line b { font-size: 22px; }
#stations { display: flex; flex-wrap: wrap; gap: 16px; }
.station { background: #fff; border-radius: 6px; padding: 10px 12px; box-shadow: 0 1px 3px #0002; min-width: 420px; }
.station h2 { font-size: 16px; margin: 0 0 6px; }
.totals { color: #4a5468; margin-bottom: 6px; }
table { border-collapse: collapse; width: 100%; }
td, th { text-align: left; padding: 3px 6px; border-bottom: 1px solid #e3e6eb; vertical-align: top; }
th { font-weight: 600; color: #4a5468; }
.bar { width: 90px; height: 10px; background: #e3e6eb; border-radius: 5px; overflow: hidden; }
.bar div { height: 100%; background: #3b7ddd; }
.state-ok { color: #19803d; font-weight: 600; }
.state-failed { color: #c0262d; font-weight: 600; }
.state-flashing { color: #3b7ddd; font-weight: 600; }
.state-unreachable { color: #b25e00; font-weight: 600; }
.failure { color: #c0262d; font-size: 12px; max-width: 260px; }
#failures h2 { font-size: 16px; margin: 0 0 6px; }
#failures { margin-top: 16px; background: #fff; border-radius: 6px; padding: 10px 12px; box-shadow: 0 1px 3px #0002; }
#status { color: #b25e00; margin-left: auto; }
</style>
</head>
<body>
<h1>Varnel line</h1>
<div id="line"><span>boards <b id="boards">0</b></span><span>ok <b id="ok">0</b></span>
<span>failed <b id="failed">0</b></span><span>yield <b id="yield">-</b></span>
<span>boards per hour <b id="rate">0</b></span><span id="status"></span></div>
<div id="stations"></div>
<div id="failures"><h2>Failures by cause</h2><table><thead><tr><th>count</th><th>class</th>
<th>cause</th></tr></thead><tbody id="causes"></tbody></table></div>
<script>
"use strict";
function el(tag, text, cls) {
  const e = document.createElement(tag);
  if (text !== undefined && text !== null) e.textContent = String(text);
  if (cls) e.className = cls;
  return e;
}
function pct(v) { return v === null || v === undefined ? "-" : v.toFixed(1) + " %"; }
function stateClass(s) {
  if (s === "ok") return "state-ok";
  if (s === "failed") return "state-failed";
  if (s === "flashing") return "state-flashing";
  if (s === "ledger unreachable") return "state-unreachable";
  return "";
}
function show(line) {
  const t = line.totals;
  document.getElementById("boards").textContent = t.boards;
  document.getElementById("ok").textContent = t.ok;
  document.getElementById("failed").textContent = t.failed;
  document.getElementById("yield").textContent = pct(t.yield);
  document.getElementById("rate").textContent = t.boards_per_hour;
  const stations = el("div");
  stations.id = "stations";
  for (const s of line.stations) {
    const box = el("div", null, "station");
    box.dataset.station = s.name;
    box.appendChild(el("h2", s.name));
    box.appendChild(el("div", "boards " + s.boards + ", ok " + s.ok + ", failed " + s.failed +
      ", yield " + pct(s.yield) + ", " + s.boards_per_hour + " per hour", "totals"));
    const table = el("table");
    const head = el("tr");
    for (const h of ["slot", "state", "progress", "last serial", "last failure"]) head.appendChild(el("th", h));
    table.appendChild(head);
    for (const slot of s.slots) {
      const row = el("tr", null, "slot");
      row.appendChild(el("td", slot.slot));
      row.appendChild(el("td", slot.state, stateClass(slot.state)));
      const cell = el("td");
      if (slot.state === "flashing" && slot.progress !== null) {
        const bar = el("div", null, "bar");
        const fill = el("div");
        fill.style.width = Math.max(0, Math.min(100, slot.progress)) + "%";
        bar.appendChild(fill);
        cell.appendChild(bar);
      }
      row.appendChild(cell);
      row.appendChild(el("td", slot.serial === null ? "" : "#" + slot.serial, "serial"));
      row.appendChild(el("td", slot.failure, "failure"));
      table.appendChild(row);
    }
    box.appendChild(table);
    stations.appendChild(box);
  }
  document.getElementById("stations").replaceWith(stations);
  const causes = el("tbody");
  causes.id = "causes";
  for (const f of line.failures) {
    const row = el("tr");
    row.appendChild(el("td", f.count));
    row.appendChild(el("td", f.result));
    row.appendChild(el("td", f.cause));
    causes.appendChild(row);
  }
  document.getElementById("causes").replaceWith(causes);
  document.getElementById("status").textContent = line.reachable ? "" : "ledger unreachable";
  document.body.dataset.version = line.version;
}
let last = -1;
async function poll() {
  try {
    const answer = await fetch("line.json", {cache: "no-store"});
    const line = await answer.json();
    if (line.version !== last) { last = line.version; show(line); }
  } catch (e) {
    document.getElementById("status").textContent = "line view unreachable";
  }
  setTimeout(poll, 500);
}
poll();
</script>
</body>
</html>
)PAGE";

}  // namespace

const std::string& LinePage() {
  static const std::string kText = kPage;
  return kText;
}

}  // namespace varnel::cli
