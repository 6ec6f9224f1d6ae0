"""A loopback proxy in front of the companion that gives a browser without initialisation scripts the shell's
heartbeat: the console page comes back with the shell's page script as the first thing in its head, and every
other request passes through unchanged, so the heartbeats reach the companion's record as the shell's do."""

import http.client
import http.server
import threading

HOP_HEADERS = {"connection", "keep-alive", "transfer-encoding", "content-length", "host"}
# The companion compresses for a client that accepts it, and a compressed page has no <head> to put the script
# in: asked without this header it answers in plain text, and the browser gets the page the shell gets.
NOT_UPSTREAM = HOP_HEADERS | {"accept-encoding"}


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _forward(self):
        server = self.server
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else None
        headers = {k: v for k, v in self.headers.items() if k.lower() not in NOT_UPSTREAM}
        try:
            upstream = http.client.HTTPConnection("127.0.0.1", server.upstream_port, timeout=10)
            upstream.request(self.command, self.path, body=body, headers=headers)
            answer = upstream.getresponse()
            content = answer.read()
            status, reason, answer_headers = answer.status, answer.reason, answer.getheaders()
            upstream.close()
        except OSError as error:
            status, reason, answer_headers, content = 502, "Bad Gateway", [], str(error).encode()
        path = self.path.split("?", 1)[0]
        kind = dict((k.lower(), v) for k, v in answer_headers).get("content-type", "")
        if self.command == "GET" and path == "/" and status == 200 and kind.startswith("text/html"):
            content = _with_script(content, server.page_script)
        self.send_response(status, reason)
        for name, value in answer_headers:
            if name.lower() not in HOP_HEADERS:
                self.send_header(name, value)
        self.send_header("Content-Length", str(len(content)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(content)
        self.close_connection = True

    do_GET = do_POST = do_DELETE = do_PUT = _forward


def _with_script(html, script):
    tag = b"<script>" + script + b"</script>"
    head = html.find(b"<head>")
    if head < 0:
        return tag + html
    at = head + len(b"<head>")
    return html[:at] + tag + html[at:]


class HeartbeatProxy:
    """Listens on a free loopback port until stopped; `url` is the console page through it."""

    def __init__(self, upstream_port, page_script):
        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Handler)
        self._server.daemon_threads = True
        self._server.upstream_port = upstream_port
        self._server.page_script = page_script.encode("utf-8")
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    @property
    def url(self):
        return f"http://127.0.0.1:{self._server.server_address[1]}/"

    def stop(self):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join()
