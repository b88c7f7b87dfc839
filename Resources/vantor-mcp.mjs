#!/usr/bin/env node
// Vantor's MCP server for AI tools: reads today's calendar and books, moves and deletes time
// blocks through the local bridge of the running Vantor program.
//
// Speaks MCP over stdio (JSON-RPC 2.0, one message per line). Needs Node.js 18 or later and
// nothing else. Standard output carries protocol messages only; notes go to standard error.

import { readFileSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

const SERVER_INFO = { name: 'vantor', version: '1.0.0' };
const PROTOCOL_VERSIONS = ['2025-11-25', '2025-06-18', '2025-03-26', '2024-11-05'];
const BRIDGE_HOST = '127.0.0.1';
const DEFAULT_PORT = 47613;
// The header the bridge trusts; its value is the secret Vantor keeps in its settings folder.
const MARKER_HEADER = 'x-vantor-connector';
const TOKEN_FILE = 'bridge-token';
// The whole time a tool call may take, retries included.
const REQUEST_TIMEOUT_MS = 15000;
// Bounds on the wait Vantor asks for before a retry ("Retry-After", in seconds).
const RETRY_MIN_MS = 500;
const RETRY_MAX_MS = 5000;
const MAX_REPLY_BYTES = 4 << 20;

const TIME_HELP = 'A clock time of today such as "16:00", "9:30am" or "4pm", or an ISO 8601 date-time.';

const TOOLS = [
  {
    name: 'get_today',
    title: "Today's calendar",
    description:
      "Read today's calendar in Vantor: the date, the current time, the work hours, how much of them is booked, " +
      'and every meeting and time block with its id, title, kind, start and end.',
    inputSchema: { type: 'object', properties: {}, additionalProperties: false },
    annotations: { readOnlyHint: true, openWorldHint: false },
  },
  {
    name: 'add_block',
    title: 'Book a time block',
    description:
      "Book a time block on today's calendar. Times snap to 15 minutes; a block must not overlap another event.",
    inputSchema: {
      type: 'object',
      properties: {
        title: { type: 'string', description: 'The name of the block.' },
        start: { type: 'string', description: TIME_HELP },
        end: { type: 'string', description: TIME_HELP },
      },
      required: ['title', 'start', 'end'],
      additionalProperties: false,
    },
    annotations: { readOnlyHint: false, destructiveHint: false, openWorldHint: false },
  },
  {
    name: 'move_block',
    title: 'Move a time block',
    description: "Move or resize one of today's time blocks (meetings are read only).",
    inputSchema: {
      type: 'object',
      properties: {
        id: { type: 'string', description: 'The id of the block, as get_today lists it.' },
        start: { type: 'string', description: TIME_HELP },
        end: { type: 'string', description: TIME_HELP },
      },
      required: ['id', 'start', 'end'],
      additionalProperties: false,
    },
    annotations: { readOnlyHint: false, destructiveHint: false, openWorldHint: false },
  },
  {
    name: 'delete_block',
    title: 'Delete a time block',
    description: "Delete one of today's time blocks (meetings are read only).",
    inputSchema: {
      type: 'object',
      properties: { id: { type: 'string', description: 'The id of the block, as get_today lists it.' } },
      required: ['id'],
      additionalProperties: false,
    },
    annotations: { readOnlyHint: false, destructiveHint: true, openWorldHint: false },
  },
];

function bridgePort() {
  const text = process.env.VANTOR_BRIDGE_PORT;
  if (text && /^[0-9]{1,5}$/.test(text)) {
    const port = Number(text);
    if (port >= 1 && port <= 65535) return port;
  }
  return DEFAULT_PORT;
}

// Vantor writes the secret into its settings folder at start-up; the folder follows the XDG
// rules, and a tool that starts this script without XDG_CONFIG_HOME still finds the default.
function readToken() {
  const folders = [];
  const xdg = process.env.XDG_CONFIG_HOME;
  if (xdg && path.isAbsolute(xdg)) folders.push(xdg);
  folders.push(path.join(os.homedir(), '.config'));
  for (const folder of folders) {
    try {
      const token = readFileSync(path.join(folder, 'vantor', TOKEN_FILE), 'utf8').trim();
      if (token) return token;
    } catch {
      // try the next place
    }
  }
  return null;
}

class ToolError extends Error {}

function callBridge(method, route, body, timeout) {
  const token = readToken();
  if (!token) {
    return Promise.reject(new ToolError("Vantor's connector is not set up yet. Start Vantor, then try again."));
  }
  const port = bridgePort();
  const payload = body === undefined ? null : Buffer.from(JSON.stringify(body), 'utf8');
  const headers = { Host: `${BRIDGE_HOST}:${port}`, [MARKER_HEADER]: token, Accept: 'application/json' };
  if (payload) {
    headers['Content-Type'] = 'application/json';
    headers['Content-Length'] = String(payload.length);
  }
  return new Promise((resolve, reject) => {
    const request = http.request(
      { host: BRIDGE_HOST, port, method, path: route, headers, agent: false, timeout },
      (response) => {
        const chunks = [];
        let size = 0;
        response.on('data', (chunk) => {
          size += chunk.length;
          if (size > MAX_REPLY_BYTES) {
            request.destroy(new ToolError('Vantor sent a reply that is too large.'));
            return;
          }
          chunks.push(chunk);
        });
        response.on('end', () =>
          resolve({
            status: response.statusCode,
            retryAfter: response.headers['retry-after'],
            text: Buffer.concat(chunks).toString('utf8'),
          }),
        );
        response.on('error', () => reject(new ToolError('Vantor closed the connection before it answered.')));
      },
    );
    request.on('timeout', () => request.destroy(new ToolError('Vantor did not answer in time.')));
    request.on('error', (error) => {
      if (error instanceof ToolError) reject(error);
      else if (error.code === 'ECONNREFUSED')
        reject(new ToolError("Vantor isn't running. Start Vantor, then try again."));
      else reject(new ToolError(`Vantor could not be reached: ${error.message}`));
    });
    request.end(payload ?? undefined);
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// While Vantor is still reading the calendars it answers 503 and did nothing: ask again after
// the wait it names, as long as the call's time allows; then its sentence is the tool's answer.
async function askBridge(method, route, body) {
  const deadline = Date.now() + REQUEST_TIMEOUT_MS;
  for (;;) {
    const reply = await callBridge(method, route, body, Math.max(deadline - Date.now(), 1));
    if (reply.status !== 503) return reply;
    const seconds = Number(reply.retryAfter);
    const wait = Math.min(Math.max(Number.isFinite(seconds) ? seconds * 1000 : 0, RETRY_MIN_MS), RETRY_MAX_MS);
    // Room for the wait and a reply after it.
    if (Date.now() + wait + 1000 > deadline) return reply;
    await sleep(wait);
  }
}

function blockPath(id) {
  if (typeof id !== 'string' || id === '') throw new ToolError('Send the id of the block, as get_today lists it.');
  return `/api/v1/blocks/${encodeURIComponent(id)}`;
}

async function runTool(name, args) {
  const a = args && typeof args === 'object' && !Array.isArray(args) ? args : {};
  switch (name) {
    case 'get_today':
      return askBridge('GET', '/api/v1/today');
    case 'add_block':
      return askBridge('POST', '/api/v1/blocks', { title: a.title, start: a.start, end: a.end });
    case 'move_block':
      return askBridge('PUT', blockPath(a.id), { start: a.start, end: a.end });
    case 'delete_block':
      return askBridge('DELETE', blockPath(a.id));
    default:
      return null;
  }
}

function errorText(reply) {
  try {
    const value = JSON.parse(reply.text);
    if (value && typeof value.error === 'string') return value.error;
  } catch {
    // not JSON: fall through
  }
  return `Vantor answered with status ${reply.status}.`;
}

async function callTool(params) {
  const name = params?.name;
  if (!TOOLS.some((tool) => tool.name === name)) {
    throw Object.assign(new Error(`Unknown tool: ${String(name)}`), { rpcCode: -32602 });
  }
  try {
    const reply = await runTool(name, params.arguments);
    if (reply.status === 200) return { content: [{ type: 'text', text: reply.text }], isError: false };
    return { content: [{ type: 'text', text: errorText(reply) }], isError: true };
  } catch (error) {
    if (!(error instanceof ToolError)) throw error;
    return { content: [{ type: 'text', text: error.message }], isError: true };
  }
}

function initialize(params) {
  const asked = params?.protocolVersion;
  return {
    protocolVersion: PROTOCOL_VERSIONS.includes(asked) ? asked : PROTOCOL_VERSIONS[0],
    capabilities: { tools: { listChanged: false } },
    serverInfo: SERVER_INFO,
    instructions:
      "Vantor keeps the user's day: read it with get_today before booking; blocks are for today only.",
  };
}

const METHODS = {
  initialize,
  ping: () => ({}),
  'tools/list': () => ({ tools: TOOLS }),
  'tools/call': callTool,
};

function send(message) {
  process.stdout.write(`${JSON.stringify(message)}\n`);
}

async function handle(message) {
  const isObject = message !== null && typeof message === 'object' && !Array.isArray(message);
  if (isObject && !('method' in message) && ('result' in message || 'error' in message)) return;  // a reply
  if (!isObject || message.jsonrpc !== '2.0' || typeof message.method !== 'string') {
    send({ jsonrpc: '2.0', id: null, error: { code: -32600, message: 'Invalid Request' } });
    return;
  }
  if (!('id' in message)) return;  // a notification, such as notifications/initialized
  if (typeof message.id !== 'string' && typeof message.id !== 'number') {
    send({ jsonrpc: '2.0', id: null, error: { code: -32600, message: 'Invalid Request' } });
    return;
  }
  const method = Object.hasOwn(METHODS, message.method) ? METHODS[message.method] : null;
  if (!method) {
    send({ jsonrpc: '2.0', id: message.id, error: { code: -32601, message: `Method not found: ${message.method}` } });
    return;
  }
  try {
    send({ jsonrpc: '2.0', id: message.id, result: await method(message.params) });
  } catch (error) {
    send({ jsonrpc: '2.0', id: message.id, error: { code: error.rpcCode ?? -32603, message: error.message } });
  }
}

const input = readline.createInterface({ input: process.stdin, crlfDelay: Infinity, terminal: false });
input.on('line', (line) => {
  if (line.trim() === '') return;
  let message;
  try {
    message = JSON.parse(line);
  } catch {
    send({ jsonrpc: '2.0', id: null, error: { code: -32700, message: 'Parse error' } });
    return;
  }
  handle(message).catch((error) => process.stderr.write(`vantor-mcp: ${error.message}\n`));
});
