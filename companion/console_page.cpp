/*
 * Builds the HTML of the console page as one string, from a fixed template and the caller's
 * values. The template has three places to fill: the address of the cross-site link, a slot for an
 * optional frame, and a literal false that guards the F5 handler. Addresses are escaped on their
 * way in, and each call fills its own copy, so no state is kept between calls. In the browser the
 * page's script redraws the session list every second and after each answered add or end request,
 * and posts what it observes to /api/console/report.
 */
#include "console_page.hpp"

namespace companion {

namespace {

// The two names in double braces and the OWNS_F5 text are searched for literally by console_page,
// so a change to one must be made in both places. In the script, report is assigned part-way down:
// the handlers above it may use it because they run only after the whole script has, but a direct
// call placed higher up would find it undefined. A working window.open run reports open=window,
// sends ping after 3 seconds, reports open=answered on the pong, closes the popup and reports
// open=closed a second later.
constexpr std::string_view kPage = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Quor Mirel console</title>
<style>
body { font: 15px/1.5 sans-serif; margin: 2em; color: #222; }
li { margin: .3em 0; }
button { margin-left: .5em; }
pre { background: #f3f3f3; padding: .5em; }
#popup-note { display: none; color: #826; }
</style>
</head>
<body>
<h1>Quor Mirel console</h1>
<p id="popup-note">This is a popup window.</p>

<h2>Sessions</h2>
<ul id="sessions"></ul>
<p id="sessions-empty">No sessions are running.</p>
<button id="add-session" type="button">Add session</button>

<h2>Links</h2>
<ul>
<li><a id="popup-link" href="/?popup=1" target="_blank">Open a console popup</a></li>
<li><a id="external-link" href="https://example.org/quor?x=1&amp;y=2" target="_blank">External web page</a></li>
<li><a id="mail-link" href="mailto:team@example.org?subject=Quor%20Mirel" target="_blank">Mail the team</a></li>
<li><a id="data-link" href="data:text/html,hello" target="_blank">A data: page</a></li>
</ul>

<h2>Renderer</h2>
<button id="hang" type="button">Hang this page</button>

<h2>In this window</h2>
<ul>
<li><a id="mail-plain-link" href="mailto:team@example.org?subject=Quor%20Mirel&amp;body=from%20the%20console">Mail without a new window</a></li>
<li><a id="foreign-link" href="{{FOREIGN_URL}}">Another site</a></li>
<li><a id="attachment-link" href="/files/report.txt">Download the report</a></li>
<li><button id="open-window" type="button">window.open a console popup</button> <span id="open-result">not tried</span></li>
<li><a id="broken-download-link" href="/files/broken.txt">A download that breaks off</a></li>
<li><a id="short-download-link" href="/files/short.txt">A download that ends short</a></li>
</ul>

<h2>Shell</h2>
<pre id="shell"></pre>

<div id="corner" style="position:fixed;top:0;right:0;width:400px">
{{FRAME}}<button id="print-page" type="button" style="display:block;width:400px;height:40px;margin:0">Print this page</button>
<button id="ask-name" type="button" style="display:block;width:400px;height:40px;margin:0">Ask for a name</button>
<button id="write-window" type="button" style="display:block;width:400px;height:40px;margin:0">Write a console window</button>
<button id="print-later" type="button" style="display:block;width:400px;height:40px;margin:0">Print in 2 seconds</button>
</div>

<p><a id="slow-download-link" href="/files/slow.bin">A long download</a></p>

<script>
(function () {
  "use strict";
  if (new URLSearchParams(location.search).get("popup") === "1")
    document.getElementById("popup-note").style.display = "block";

  var shell = document.getElementById("shell");
  shell.textContent = window.__QUOR_MIREL__ ? JSON.stringify(window.__QUOR_MIREL__)
                                            : "Not running inside the desktop shell.";

  var list = document.getElementById("sessions");
  var empty = document.getElementById("sessions-empty");

  function endSession(name) {
    fetch("/api/sessions/end?name=" + encodeURIComponent(name), { method: "POST" })
      .then(refresh, function () {});
  }

  function show(names) {
    list.textContent = "";
    names.forEach(function (name) {
      var item = document.createElement("li");
      item.className = "session";
      var label = document.createElement("span");
      label.textContent = name;
      var end = document.createElement("button");
      end.type = "button";
      end.className = "end-session";
      end.textContent = "End session";
      end.addEventListener("click", function () { endSession(name); });
      item.appendChild(label);
      item.appendChild(end);
      list.appendChild(item);
    });
    empty.style.display = names.length ? "none" : "block";
  }

  function refresh() {
    fetch("/api/desktop/running", { cache: "no-store" })
      .then(function (r) { return r.json(); })
      .then(function (body) { show(Array.isArray(body.sessions) ? body.sessions : []); })
      .catch(function () {});
  }

  document.getElementById("add-session").addEventListener("click", function () {
    fetch("/api/sessions", { method: "POST" }).then(refresh, function () {});
  });
  document.getElementById("hang").addEventListener("click", function () {
    for (;;) {}
  });
  // The popup the page opened itself: it says it opened, answers a message and is closed from here. Each step
  // shows in #open-result and is reported to the server.
  var popup = null;
  function note(state) {
    document.getElementById("open-result").textContent = state;
    report("open=" + state);
  }
  window.addEventListener("message", function (e) {
    if (e.origin !== location.origin) return;
    if (e.data === "ping" && e.source) e.source.postMessage("pong", location.origin);
    if (e.data === "pong" && popup) {
      note("answered");
      popup.close();
      setTimeout(function () { note(popup.closed ? "closed" : "open"); }, 1000);
    }
  });
  document.getElementById("open-window").addEventListener("click", function () {
    popup = window.open("/?popup=1", "_blank");
    note(popup ? "window" : "null");
    if (popup) setTimeout(function () { popup.postMessage("ping", location.origin); }, 3000);
  });

  // The page's own dialogs and a window it writes itself; each outcome is reported.
  document.getElementById("print-page").addEventListener("click", function () {
    window.print();
    report("printed=1");
  });
  document.getElementById("print-later").addEventListener("click", function () {
    setTimeout(function () {
      window.print();
      report("printed-later=1");
    }, 2000);
  });
  document.getElementById("ask-name").addEventListener("click", function () {
    var answer = prompt("Your name?", "");
    report("prompt=" + encodeURIComponent(String(answer)));
  });
  document.getElementById("write-window").addEventListener("click", function () {
    var written = window.open("/?popup=1", "_blank");
    if (!written) return report("written=null");
    written.document.open();
    written.document.write("<title>Written by the console</title><p>Written by the console.</p>");
    written.document.close();
    report("written=window");
  });

  // What the page sees of its window, for tests of zoom: innerWidth shrinks as the zoom grows.
  var report = function (query) {
    fetch("/api/console/report?" + query, { method: "POST", cache: "no-store" }).catch(function () {});
  };
  report("innerWidth=" + window.innerWidth);
  window.addEventListener("resize", function () { report("innerWidth=" + window.innerWidth); });
  // And the colour scheme it is told, for tests of the desktop's dark style: on load and on every change.
  var dark = window.matchMedia("(prefers-color-scheme: dark)");
  var reportScheme = function () { report("scheme=" + (dark.matches ? "dark" : "light")); };
  reportScheme();
  dark.addEventListener("change", reportScheme);
  if (/*OWNS_F5*/false)
    document.addEventListener("keydown", function (event) {
      if (event.key !== "F5") return;
      event.preventDefault();
      report("key=F5");
    });

  refresh();
  setInterval(refresh, 1000);
})();
</script>
</body>
</html>
)html";

// Escapes text for use inside a double-quoted HTML attribute, so that a quote in it cannot end the
// attribute early. For example, /?a=1&b="x" becomes /?a=1&amp;b=&quot;x&quot;, which the browser
// turns back into the original address. Empty text gives an empty string.
std::string attribute(std::string_view text) {
    std::string out;
    for (char c : text) {
        // Working one character at a time into a separate string means the ampersands added here
        // are never escaped a second time, as they could be with successive replacements over the
        // whole text. Text that already holds &amp; does become &amp;amp;, so callers must pass
        // the plain address.
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            // Bytes of multi-byte UTF-8 characters pass through here unchanged. So does a single
            // quote, which is why the result belongs only between double quotes.
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

// Fills the copy from top to bottom: the link, the frame, then the F5 switch. Both addresses must
// come in unescaped, since they are escaped here.
std::string console_page(std::string_view foreign_url, bool owns_f5, std::string_view frame_url) {
    std::string page(kPage);
    constexpr std::string_view hole = "{{FOREIGN_URL}}";
    // The search result is used unchecked because the marker is part of kPage. If the marker were
    // lost from the template, find would return npos and replace would throw std::out_of_range.
    // Only the first match is replaced, so each marker should stand in the template once.
    page.replace(page.find(hole), hole.size(), attribute(foreign_url));
    constexpr std::string_view frame_hole = "{{FRAME}}";
    std::string frame;
    // Without an address the string stays empty, and the replacement below then simply removes the
    // marker, leaving the print button first in the corner block. With one, the frame takes 300
    // pixels of height and pushes the buttons down by as much.
    if (!frame_url.empty())
        frame = "<iframe id=\"frame\" src=\"" + attribute(frame_url) +
                "\" style=\"display:block;width:400px;height:300px;border:0;margin:0\"></iframe>\n";
    page.replace(page.find(frame_hole), frame_hole.size(), frame);
    // The marker includes the word false, so the template is valid script even when nothing is
    // replaced: the condition reads false and no key listener is added. With owns_f5 the comment
    // and the word go together, leaving if (true).
    constexpr std::string_view marker = "/*OWNS_F5*/false";
    if (owns_f5) page.replace(page.find(marker), marker.size(), "true");
    return page;
}

}  // namespace companion
