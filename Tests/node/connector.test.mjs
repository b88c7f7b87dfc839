// The connector script "vantor-mcp.mjs" under the official MCP TypeScript client.
// Run directly with node; exits 77 (skipped) when the client is not installed.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
if (!existsSync(path.join(here, 'node_modules', '@modelcontextprotocol', 'sdk'))) {
  console.log('skipped: run `npm ci` in Tests/node to install the MCP client');
  process.exit(77);
}
const { Client } = await import('@modelcontextprotocol/sdk/client/index.js');
const { StdioClientTransport } = await import('@modelcontextprotocol/sdk/client/stdio.js');

const script = process.env.VANTOR_CONNECTOR ?? path.join(here, '..', '..', 'Resources', 'vantor-mcp.mjs');

// A client connected to a fresh copy of the connector with the given environment.
async function connect(env) {
  const transport = new StdioClientTransport({
    command: process.execPath,
    args: [script],
    env: { PATH: process.env.PATH, ...env },
    stderr: 'pipe',
  });
  const client = new Client({ name: 'vantor-tests', version: '1.0.0' });
  const errors = [];
  client.onerror = (error) => errors.push(error);
  await client.connect(transport);
  return { client, errors };
}

function text(result) {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return result.content[0].text;
}

// Lines the script writes for the given input lines, read raw.
function rawSession(lines, env) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [script], { env: { PATH: process.env.PATH, ...env } });
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    child.on('error', reject);
    child.on('close', () => resolve(out));
    child.stdin.end(lines.join('\n') + '\n');
  });
}

describe('connector without a running Vantor', () => {
  let home;
  before(() => {
    home = mkdtempSync(path.join(os.tmpdir(), 'vantor-mcp-'));
  });
  after(() => rmSync(home, { recursive: true, force: true }));

  test('offers the four tools and answers ping', async () => {
    const { client, errors } = await connect({ HOME: home, XDG_CONFIG_HOME: path.join(home, 'config') });
    assert.equal(client.getServerVersion().name, 'vantor');
    assert.ok(client.getServerCapabilities().tools);
    const { tools } = await client.listTools();
    assert.deepEqual(
      tools.map((t) => t.name),
      ['get_today', 'add_block', 'move_block', 'delete_block'],
    );
    const add = tools.find((t) => t.name === 'add_block');
    assert.deepEqual(add.inputSchema.required, ['title', 'start', 'end']);
    assert.deepEqual(await client.ping(), {});
    await client.close();
    assert.deepEqual(errors, []);
  });

  test('reports a missing Vantor as a tool error', async () => {
    const { client } = await connect({
      HOME: home,
      XDG_CONFIG_HOME: path.join(home, 'nothing-here'),
      VANTOR_BRIDGE_PORT: '1',
    });
    const result = await client.callTool({ name: 'get_today', arguments: {} });
    assert.equal(result.isError, true);
    assert.match(text(result), /Start Vantor/);
    const badID = await client.callTool({ name: 'delete_block', arguments: {} });
    assert.equal(badID.isError, true);
    await assert.rejects(client.callTool({ name: 'no_such_tool', arguments: {} }), /Unknown tool/);
    await client.close();
  });

  test('writes nothing but protocol messages, one per line', async () => {
    const out = await rawSession(
      [
        '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"raw","version":"0"}}}',
        '{"jsonrpc":"2.0","method":"notifications/initialized"}',
        'not json',
        '[]',
        '{"jsonrpc":"2.0","id":2,"method":"no/such"}',
        '{"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"get_today"}}',
      ],
      { HOME: home, XDG_CONFIG_HOME: path.join(home, 'config') },
    );
    const replies = out.trimEnd().split('\n').map((line) => JSON.parse(line));
    const byID = new Map(replies.map((r) => [r.id, r]));
    assert.equal(replies.length, 5);
    assert.ok(replies.every((r) => r.jsonrpc === '2.0'));
    assert.equal(byID.get(1).result.protocolVersion, '2024-11-05');
    assert.equal(byID.get(2).error.code, -32601);
    assert.equal(byID.get(3).result.isError, true);
    assert.deepEqual(
      replies.filter((r) => r.id === null).map((r) => r.error.code),
      [-32700, -32600],
    );
  });
});

// A free port on the loopback interface.
function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function canConnect(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.on('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.on('error', () => resolve(false));
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A bridge of the test's own that answers 503 while Vantor "reads its calendars", as many times
// as `busyReplies` says (Infinity: always), then 200.
describe('connector while Vantor is still reading the calendars', () => {
  let home;
  before(() => {
    home = mkdtempSync(path.join(os.tmpdir(), 'vantor-mcp-'));
    mkdirSync(path.join(home, 'config', 'vantor'), { recursive: true });
    writeFileSync(path.join(home, 'config', 'vantor', 'bridge-token'), 'a'.repeat(64));
  });
  after(() => rmSync(home, { recursive: true, force: true }));

  async function withBridge(busyReplies, run) {
    const asked = [];
    const server = http.createServer((request, response) => {
      asked.push(`${request.method} ${request.url}`);
      const busy = asked.length <= busyReplies;
      const body = JSON.stringify(busy ? { error: 'Vantor is still reading your calendars.' } : { items: [] });
      response.writeHead(busy ? 503 : 200, {
        'Content-Type': 'application/json',
        ...(busy ? { 'Retry-After': '1' } : {}),
        Connection: 'close',
      });
      response.end(body);
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const { client } = await connect({
      HOME: home,
      XDG_CONFIG_HOME: path.join(home, 'config'),
      VANTOR_BRIDGE_PORT: String(server.address().port),
    });
    try {
      await run(client, asked);
    } finally {
      await client.close();
      await new Promise((resolve) => server.close(resolve));
    }
  }

  test('asks again after the wait Vantor names, and answers with the whole day', async () => {
    await withBridge(2, async (client, asked) => {
      const started = Date.now();
      const result = await client.callTool({ name: 'get_today', arguments: {} });
      assert.equal(result.isError, false);
      assert.deepEqual(JSON.parse(text(result)), { items: [] });
      assert.deepEqual(asked, ['GET /api/v1/today', 'GET /api/v1/today', 'GET /api/v1/today']);
      assert.ok(Date.now() - started >= 1900);
    });
  });

  test('tells the AI tool in plain words when the reading outlasts the call', async () => {
    await withBridge(Infinity, async (client, asked) => {
      const result = await client.callTool({ name: 'add_block', arguments: { title: 'A', start: '16:00', end: '17:00' } });
      assert.equal(result.isError, true);
      assert.equal(text(result), 'Vantor is still reading your calendars.');
      assert.ok(asked.length >= 2 && asked.every((a) => a === 'POST /api/v1/blocks'));
    });
  });
});

describe('connector against the running Vantor', { skip: !process.env.VANTOR_BINARY && 'VANTOR_BINARY not set' }, () => {
  const zone = 'Pacific/Chatham';
  let home;
  let vantor;
  let env;
  let client;

  // The "Time blocks" calendar's event files.
  function blockFiles() {
    const root = path.join(home, 'data', 'vantor', 'calendars');
    const files = [];
    for (const dir of readdirSync(root)) {
      let title = '';
      try {
        title = readFileSync(path.join(root, dir, 'displayname'), 'utf8').trim();
      } catch {
        continue;
      }
      if (title !== 'Time blocks') continue;
      for (const f of readdirSync(path.join(root, dir))) if (f.endsWith('.ics')) files.push(path.join(root, dir, f));
    }
    return files;
  }

  before(async () => {
    // A day that ends while the test runs would move its meeting to yesterday.
    const clock = new Intl.DateTimeFormat('en-GB', { timeZone: zone, hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });
    const [hour, minute] = clock.format(new Date()).split(':').map(Number);
    if (hour === 23 && minute >= 58) await sleep((61 - minute) * 60000);
    home = mkdtempSync(path.join(os.tmpdir(), 'vantor-mcp-live-'));
    const day = new Intl.DateTimeFormat('en-CA', { timeZone: zone, year: 'numeric', month: '2-digit', day: '2-digit' })
      .format(new Date())
      .replaceAll('-', '');
    const work = path.join(home, 'data', 'vantor', 'calendars', 'work');
    mkdirSync(work, { recursive: true });
    mkdirSync(path.join(home, 'config', 'vantor'), { recursive: true });
    writeFileSync(path.join(work, 'displayname'), 'Work');
    // Floating times: 10:00 to 11:00 in the program's own zone.
    writeFileSync(
      path.join(work, 'standup.ics'),
      `BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Vantor tests//EN\r\nBEGIN:VEVENT\r\nUID:standup\r\n` +
        `DTSTAMP:20240101T000000Z\r\nDTSTART:${day}T100000\r\nDTEND:${day}T110000\r\nSUMMARY:Standup\r\n` +
        `END:VEVENT\r\nEND:VCALENDAR\r\n`,
    );
    writeFileSync(path.join(home, 'config', 'vantor', 'com.vantor.json'), '{"onboardingDone": true}\n', {
      mode: 0o600,
    });
    const port = await freePort();
    env = {
      HOME: home,
      XDG_CONFIG_HOME: path.join(home, 'config'),
      XDG_DATA_HOME: path.join(home, 'data'),
      XDG_RUNTIME_DIR: home,
      TZ: zone,
      QT_QPA_PLATFORM: 'offscreen',
      VANTOR_BRIDGE_PORT: String(port),
    };
    vantor = spawn(process.env.VANTOR_BINARY, [], { env: { ...process.env, ...env }, stdio: 'ignore' });
    const token = path.join(home, 'config', 'vantor', 'bridge-token');
    for (let i = 0; !(existsSync(token) && (await canConnect(port))); ++i) {
      assert.ok(i < 100, 'Vantor did not open its bridge');
      await sleep(100);
    }
    ({ client } = await connect({ HOME: home, XDG_CONFIG_HOME: env.XDG_CONFIG_HOME, VANTOR_BRIDGE_PORT: env.VANTOR_BRIDGE_PORT }));
  });

  after(async () => {
    await client?.close();
    if (vantor && vantor.exitCode === null) {
      const exited = new Promise((resolve) => vantor.once('exit', resolve));
      vantor.kill('SIGTERM');
      await exited;
    }
    rmSync(home, { recursive: true, force: true });
  });

  test('reads today', async () => {
    const result = await client.callTool({ name: 'get_today', arguments: {} });
    assert.equal(result.isError, false);
    const day = JSON.parse(text(result));
    assert.deepEqual(Object.keys(day), ['bookedInWorkHours', 'date', 'items', 'now', 'workHours']);
    assert.equal(day.items.length, 1);
    assert.equal(day.items[0].title, 'Standup');
    assert.equal(day.items[0].start, '10:00');
    assert.equal(day.items[0].kind, 'meeting');
    assert.deepEqual(day.workHours, { start: '9:00', end: '18:00' });
  });

  test('books, moves and deletes a block, and reports refusals as tool errors', async () => {
    const added = await client.callTool({
      name: 'add_block',
      arguments: { title: 'Write launch post', start: '16:00', end: '17:30' },
    });
    assert.equal(added.isError, false, text(added));
    const { block } = JSON.parse(text(added));
    assert.equal(block.title, 'Write launch post');
    assert.equal(block.start, '16:00');
    assert.equal(block.end, '17:30');
    assert.equal(blockFiles().length, 1);

    const clash = await client.callTool({ name: 'add_block', arguments: { title: 'X', start: '10:30', end: '11:30' } });
    assert.equal(clash.isError, true);
    assert.equal(text(clash), 'It overlaps "Standup". Pick a free time.');
    const incomplete = await client.callTool({ name: 'add_block', arguments: { title: 'X', start: '10:30' } });
    assert.equal(incomplete.isError, true);
    assert.match(text(incomplete), /^Send title, start and end\./);

    const moved = await client.callTool({
      name: 'move_block',
      arguments: { id: block.id, start: '4:30pm', end: '18:00' },
    });
    assert.equal(moved.isError, false, text(moved));
    assert.equal(JSON.parse(text(moved)).block.start, '16:30');

    const today = JSON.parse(text(await client.callTool({ name: 'get_today', arguments: {} })));
    assert.deepEqual(
      today.items.map((e) => [e.title, e.kind]),
      [
        ['Standup', 'meeting'],
        ['Write launch post', 'block'],
      ],
    );

    const deleted = await client.callTool({ name: 'delete_block', arguments: { id: block.id } });
    assert.equal(deleted.isError, false, text(deleted));
    assert.equal(JSON.parse(text(deleted)).deleted.id, block.id);
    assert.equal(blockFiles().length, 0);

    const again = await client.callTool({ name: 'delete_block', arguments: { id: block.id } });
    assert.equal(again.isError, true);
    assert.equal(text(again), 'No block with that id today.');
    const meeting = await client.callTool({ name: 'delete_block', arguments: { id: today.items[0].id } });
    assert.equal(meeting.isError, true);
    assert.equal(text(meeting), 'That is a meeting. Meetings are read only here.');
  });
});
