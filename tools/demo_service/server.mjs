// A stand-in for the Talvora chat service, for trying the desktop helper on this machine:
//   node tools/demo_service/server.mjs [--port 3031] [--host localhost]
// then start the helper with MURMELO_URL=http://localhost:3031.
import { createHash, randomBytes, timingSafeEqual } from "node:crypto";
import { EventEmitter } from "node:events";
import { readFileSync } from "node:fs";
import http from "node:http";
import { isIP } from "node:net";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = (name) => fileURLToPath(new URL(name, import.meta.url));

export const DEFAULT_PORT = 3031;
const TICKET_LIFETIME_MS = 10 * 60 * 1000;
const MAX_TICKETS = 1000;
const CHALLENGE = /^[A-Za-z0-9_-]{43}$/;

export const base64url = (bytes) => Buffer.from(bytes).toString("base64url");
export const challengeOf = (verifier) => base64url(createHash("sha256").update(verifier, "utf8").digest());
export const newTicket = () => base64url(randomBytes(18)); // 24 characters of [A-Za-z0-9_-]

export const escapeHtml = (text) =>
  String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);

export function send(res, status, type, body, headers = {}) {
  res.writeHead(status, {
    "Content-Type": type,
    "Cache-Control": "no-store",
    "X-Content-Type-Options": "nosniff",
    ...headers,
  });
  res.end(body);
}

const AUTH_STYLE = `
  body { margin: 0; min-height: 100vh; display: grid; place-items: center; background: #f4f3fb;
         font: 15px/1.5 system-ui, "Segoe UI", "DejaVu Sans", sans-serif; color: #1d1b2c; }
  .card { width: min(420px, 90vw); background: #fff; border-radius: 16px; padding: 32px;
          box-shadow: 0 10px 40px rgba(45, 30, 140, .12); text-align: center; }
  h1 { font-size: 22px; margin: 12px 0 8px; }
  p { color: #555268; margin: 8px 0; }
  .button { display: inline-block; margin-top: 18px; padding: 11px 22px; border-radius: 10px;
            background: #4f3de0; color: #fff; text-decoration: none; font-weight: 600; }
  .button:hover { background: #3d2bc9; }
  code { font-size: 12px; color: #6b6880; word-break: break-all; }
  .ok { color: #138a4b; } .bad { color: #c0302b; }`;

function authPage(title, body) {
  return `<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width">
<title>${escapeHtml(title)} · Talvora demo</title><style>${AUTH_STYLE}</style></head>
<body><main class="card">${body}</main></body></html>`;
}

// Routes of the demo service. `handle` answers a request and returns true, or returns false for
// paths it does not know, so a test service can put its own routes in front.
export function createDemoService({ now = () => Date.now() } = {}) {
  const chatPage = readFileSync(here("./chat.html"));
  const events = new EventEmitter();
  const tickets = new Map(); // ticket -> { challenge, created }

  function forgetOld() {
    for (const [ticket, entry] of tickets) {
      if (now() - entry.created > TICKET_LIFETIME_MS || tickets.size > MAX_TICKETS) tickets.delete(ticket);
    }
  }

  // What the real service does once the user has signed in with Google in the browser.
  function issueTicket(challenge) {
    if (!CHALLENGE.test(String(challenge))) throw new Error("malformed challenge");
    forgetOld();
    const ticket = newTicket();
    tickets.set(ticket, { challenge, created: now() });
    events.emit("ticket", { ticket, challenge });
    return ticket;
  }

  // A ticket is spent by its first use, right or wrong, so it cannot be tried again.
  function redeem(ticket, verifier) {
    const entry = tickets.get(ticket);
    tickets.delete(ticket);
    if (!entry || now() - entry.created > TICKET_LIFETIME_MS || !verifier) return false;
    const expected = Buffer.from(entry.challenge);
    const actual = Buffer.from(challengeOf(verifier));
    return expected.length === actual.length && timingSafeEqual(expected, actual);
  }

  function googleSignInPage(res, query) {
    const challenge = query.get("desktop") || "";
    if (!CHALLENGE.test(challenge)) {
      send(res, 400, "text/html; charset=utf-8", authPage("Sign-in", `
        <h1 class="bad">Cannot start sign-in</h1>
        <p>The desktop helper's challenge (<code>desktop</code>, 43 Base64url characters) is missing or malformed.</p>`));
      return;
    }
    const link = `murmelo://login?ticket=${issueTicket(challenge)}`;
    send(res, 200, "text/html; charset=utf-8", authPage("Sign in", `
      <h1>Sign in to Talvora</h1>
      <p>This demo stands in for Google's sign-in page. Continuing hands a one-time ticket back to
         the Talvora desktop app.</p>
      <a class="button" id="continue" href="${escapeHtml(link)}">Continue as Demo User</a>
      <p><code>challenge ${escapeHtml(challenge)}</code></p>`), { "Referrer-Policy": "no-referrer" });
  }

  function desktopSignIn(res, query) {
    const ticket = query.get("ticket") || "";
    const verifier = query.get("verifier") || "";
    const ok = redeem(ticket, verifier);
    events.emit("sign-in", { ticket, verifier, ok });
    const body = ok
      ? `<h1 class="ok">Signed in</h1><p>Welcome back, Demo User. The desktop app proved it started this sign-in.</p>
         <a class="button" href="/chat">Open the chat</a>`
      : `<h1 class="bad">Sign-in failed</h1><p>The ticket is unknown, expired or already used, or the verifier does not match its challenge.</p>
         <a class="button" href="/chat">Back to the chat</a>`;
    send(res, ok ? 200 : 403, "text/html; charset=utf-8", authPage(ok ? "Signed in" : "Sign-in failed", body),
      { "Referrer-Policy": "no-referrer" });
  }

  function handle(req, res) {
    const url = new URL(req.url, "http://service.invalid");
    if (req.method !== "GET" && req.method !== "HEAD") return false;
    switch (url.pathname) {
      case "/":
        send(res, 302, "text/plain; charset=utf-8", "", { Location: "/chat" });
        return true;
      case "/chat":
        send(res, 200, "text/html; charset=utf-8", chatPage);
        return true;
      case "/auth/google":
        googleSignInPage(res, url.searchParams);
        return true;
      case "/auth/desktop":
        desktopSignIn(res, url.searchParams);
        return true;
      default:
        return false;
    }
  }

  return { handle, issueTicket, redeem, events };
}

export function isLoopbackHost(host) {
  if (host === "localhost") return true;
  if (isIP(host) === 4) return host.startsWith("127.");
  return host === "::1";
}

function listenOne(server, port, host) {
  return new Promise((resolve, reject) => {
    const fail = (error) => reject(error);
    server.once("error", fail);
    server.listen({ port, host, ipv6Only: host === "::1" }, () => {
      server.off("error", fail);
      resolve(server.address().port);
    });
  });
}

// Listens on loopback only. "localhost" means 127.0.0.1 and, where the machine has it, ::1 on the
// same port, because a client may resolve the name to either. Port 0 picks a free port.
export async function listenLoopback(handler, { port = DEFAULT_PORT, host = "localhost" } = {}) {
  if (!isLoopbackHost(host)) throw new Error(`refusing to listen on ${host}: loopback addresses only`);
  const hosts = host === "localhost" ? ["127.0.0.1", "::1"] : [host];
  const servers = [];
  let chosen = port;
  for (const [index, address] of hosts.entries()) {
    const server = http.createServer(handler);
    try {
      chosen = await listenOne(server, chosen, address);
      servers.push(server);
    } catch (error) {
      // ::1 is a convenience: a machine without IPv6 loopback still serves on 127.0.0.1.
      if (index === 0) throw error;
    }
  }
  return {
    port: chosen,
    servers,
    close: () => Promise.all(servers.map((s) => new Promise((resolve) => {
      s.close(() => resolve());
      s.closeAllConnections();
    }))),
  };
}

export function notFound(res) {
  send(res, 404, "text/plain; charset=utf-8", "Not found\n");
}

function parseArguments(argv) {
  const options = { port: DEFAULT_PORT, host: "localhost" };
  for (let i = 0; i < argv.length; i++) {
    const [name, inline] = argv[i].split("=", 2);
    const value = inline ?? argv[++i];
    if (name === "--port") options.port = Number(value);
    else if (name === "--host") options.host = value;
    else throw new Error(`unknown option ${argv[i]}; usage: server.mjs [--port 3031] [--host localhost]`);
    if (value === undefined) throw new Error(`${name} needs a value`);
  }
  if (!Number.isInteger(options.port) || options.port < 0 || options.port > 65535) throw new Error("bad --port");
  return options;
}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  const service = createDemoService();
  service.events.on("sign-in", ({ ok }) => console.log(`desktop sign-in: ${ok ? "signed in" : "failed"}`));
  const listening = await listenLoopback((req, res) => {
    if (!service.handle(req, res)) notFound(res);
  }, options);
  const shown = options.host === "localhost" ? "localhost" : options.host.includes(":") ? `[${options.host}]` : options.host;
  console.log(`Talvora demo service on http://${shown}:${listening.port}/chat`);
  console.log(`Start the helper with MURMELO_URL=http://${shown}:${listening.port}`);
  const stop = () => listening.close().then(() => process.exit(0));
  process.on("SIGINT", stop);
  process.on("SIGTERM", stop);
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  main().catch((error) => {
    console.error(error.message);
    process.exit(1);
  });
}
