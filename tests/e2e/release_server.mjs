// A loopback release server for the updater tests.
import http from "node:http";

// Serves whatever `files` holds at the time of the request. A path in `stalled` starts its
// download (half of a declared 1000 bytes) and then sends nothing more until the server closes.
// `offer(version, signature)` publishes /downloads/latest.json pointing at /downloads/package.
export async function startReleaseServer() {
  const files = {};
  const stalled = new Set();
  const held = [];
  const server = http.createServer((request, response) => {
    if (stalled.has(request.url)) {
      response.writeHead(200, { "Content-Length": 1000 });
      response.write(Buffer.alloc(500, 0x61));
      held.push(response);
      return;
    }
    const body = files[request.url];
    if (body === undefined) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "Content-Length": Buffer.byteLength(body) }).end(body);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    files, stalled, origin,
    offer(version, signature) {
      files["/downloads/latest.json"] = JSON.stringify({
        version, notes: "e2e", pub_date: "2026-12-01T00:00:00Z",
        platforms: { "linux-x86_64": { url: `${origin}/downloads/package`, signature } },
      });
    },
    close() {
      for (const response of held) response.destroy();
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}
