"""A package index served on a loopback port from a thread of the test
process, and the project records it serves."""
import hashlib
import http.server
import json
import threading
import time

from project_files import info_record, meta


class Index:
    """A package index on a loopback port: documents (text or bytes) by path, 404 for the
    rest, every request path recorded; `status` answers every request, each
    answer `delay` seconds late. A POST (an upload) is answered with
    `upload_status` (a failure's body the error `upload_error`) and
    recorded in `uploads` with its Authorization header. A document is sent
    as JSON unless `types` gives its path another content type. A document
    whose path is in `dripping` is sent a byte at a time, `drip_pause`
    seconds apart. `on_request`, when set, is called
    with each request path before it is answered."""

    def __init__(self):
        self.documents = {}
        self.types = {}
        self.requests = []
        self.status = None
        self.delay = 0
        self.uploads = []
        self.upload_status = 201
        self.upload_error = "denied"
        self.dripping = set()
        self.drip_pause = 0.05
        self.on_request = None
        index = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def answer(self, status, payload):
                self.send_response(status)
                self.send_header("Content-Type", index.types.get(self.path, "application/json"))
                self.send_header("Content-Length", str(len(payload)))
                self.end_headers()
                self.wfile.write(payload)

            def do_GET(self):
                index.requests.append(self.path)
                if index.on_request:
                    index.on_request(self.path)
                time.sleep(index.delay)
                body = index.documents.get(self.path)
                status = index.status or (200 if body is not None else 404)
                if status != 200:
                    body = b"{}"
                payload = body if isinstance(body, bytes) else body.encode()
                if status != 200 or self.path not in index.dripping:
                    self.answer(status, payload)
                    return
                self.send_response(status)
                self.send_header("Content-Length", str(len(payload)))
                self.end_headers()
                try:
                    for at in range(len(payload)):
                        if self.path not in index.dripping:
                            self.wfile.write(payload[at:])
                            break
                        self.wfile.write(payload[at:at + 1])
                        self.wfile.flush()
                        time.sleep(index.drip_pause)
                except OSError:
                    pass  # the client went away

            def do_POST(self):
                index.requests.append(self.path)
                self.rfile.read(int(self.headers.get("Content-Length", "0")))
                index.uploads.append((self.path, self.headers.get("Authorization")))
                failed = index.upload_status >= 400
                self.answer(index.upload_status, json.dumps({"error": index.upload_error} if failed else {}).encode())

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        self.base = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.url = self.base + "/idx/"

    def advertise_api(self):
        """Names the API under /api/ in the discovery document."""
        self.documents["/idx/kestro-index-config.json"] = json.dumps({"api_root": self.base + "/api/"})

    def publish(self, publisher, name, versions, path=None):
        """`versions`: version text -> usages of that version. The records go
        under `path` in the index (`publisher/name` unless given)."""
        path = path or f"{publisher}/{name}"
        entries = []
        for version, usages in versions.items():
            info = info_record(name, version, usages, publisher)
            base = f"/idx/{path}/{version}/"
            self.documents[base + ".project.json"] = json.dumps(info)
            self.documents[base + ".meta.json"] = json.dumps(meta(name.title()))
            entries.append({"version": version, "usage": usages, "kpar_size": 10,
                            "kpar_digest": "sha256:" + hashlib.sha256(version.encode()).hexdigest()})
        self.documents[f"/idx/{path}/versions.json"] = json.dumps({"versions": entries})

    def close(self):
        self.server.shutdown()
        self.server.server_close()
