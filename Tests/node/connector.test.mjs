// The connector script "vantor-mcp.mjs" under the official MCP TypeScript client.
// Run directly with node; exits 77 (skipped) when the client is not installed.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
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
