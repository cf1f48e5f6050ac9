// SPDX-License-Identifier: GPL-3.0-or-later
// Drives zentu_mcp with the official MCP TypeScript SDK's stdio client, as a desktop assistant
// would: initialize, list the tools, call each one on a generated library (the SDK checks every
// structured answer against the tool's output schema), cancel a call, and send bad input; then
// speaks raw lines to a second server for what a well-behaved client never sends (malformed
// JSON, a 10 MB line).
//   node sdk_client_test.mjs <sdk node_modules> <zentu_mcp> <make_mcp_library> <make_onnx_models.py>

import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, readFileSync, renameSync, rmSync, watch, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [sdkModules, server, makeLibrary, makeModels] = process.argv.slice(2);
const sdk = (path) => import(pathToFileURL(join(sdkModules, '@modelcontextprotocol/sdk/dist/esm', path)).href);
const { Client } = await sdk('client/index.js');
const { StdioClientTransport } = await sdk('client/stdio.js');
const { McpError, ListResourcesResultSchema } = await sdk('types.js');

const home = mkdtempSync(join(tmpdir(), 'zentu-mcp-sdk-'));
let passed = 0;
let failed = 0;
async function check(name, body) {
  try {
    await body();
    passed += 1;
    console.log(`ok - ${name}`);
  } catch (error) {
    failed += 1;
    console.log(`not ok - ${name}\n  ${String(error?.stack ?? error).split('\n').join('\n  ')}`);
  }
}

try {
  execFileSync(makeLibrary, [home, '40'], { stdio: 'inherit' });
  const models = join(home, 'zentu-app', 'models');
  execFileSync('/usr/bin/python3', [makeModels, models], { stdio: 'inherit' });
  renameSync(join(models, 'text_encoder.onnx'), join(models, 'textual_model.onnx'));

  const environment = { XDG_DATA_HOME: home, HOME: home, PATH: process.env.PATH ?? '/usr/bin:/bin' };
  // Stands in for the zentu program: records the link that "show in Zentu" hands it.
  const recorder = join(home, 'zentu-recorder');
  const opened = join(home, 'opened.txt');
  writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$@" > "${opened}.part" && mv "${opened}.part" "${opened}"\n`);
  chmodSync(recorder, 0o755);
  const client = new Client({ name: 'zentu-sdk-test', version: '1.0.0' });
  await client.connect(new StdioClientTransport({
    command: server, args: ['--zentu-program', recorder], env: environment, stderr: 'pipe' }));
  const privateTexts = ['/vault', 'secret', 'Mallory', 'Secret Cove', 'Iceland', 'hidden cove'];
  const noPrivate = (result) => {
    const text = JSON.stringify(result);
    for (const word of privateTexts) assert.ok(!text.includes(word), `answer shows ${word}: ${text.slice(0, 300)}`);
  };

  await check('initialize negotiates the current revision', async () => {
    assert.equal(client.getServerVersion().name, 'zentu');
    assert.ok(client.getServerCapabilities().tools);
  });

  let tools = [];
  await check('tools/list gives every tool with its schemas', async () => {
    ({ tools } = await client.listTools());
    assert.deepEqual(tools.map((t) => t.name).sort(),
      ['get_photo_details', 'list_countries', 'list_people', 'list_places', 'list_trips', 'search_photos', 'show_in_zentu']);
    for (const tool of tools) {
      assert.equal(tool.inputSchema.type, 'object');
      assert.equal(tool.outputSchema?.type, 'object');
    }
  });

  let firstId = 0;
  await check('search_photos runs the text model and answers from the public part', async () => {
    // The model and the index load from initialize: an answer that comes before them says so, and
    // the search is asked again (for at most a minute) until the model has answered.
    let result;
    for (let tries = 0; tries < 600; tries += 1) {
      result = await client.callTool({ name: 'search_photos', arguments: { query: 'sunny beach', limit: 10 } });
      assert.equal(result.isError, false, JSON.stringify(result));
      noPrivate(result);
      if (result.structuredContent.note === undefined) break;
      assert.match(result.structuredContent.note, /still loading/);
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    assert.equal(result.structuredContent.note, undefined, 'the model never answered');
    assert.ok(result.structuredContent.count > 0);
    assert.ok(result.structuredContent.results.every((r) => r.path === null || r.path.startsWith('/photos/')));
    firstId = result.structuredContent.results[0].id;
    noPrivate(result);
  });

  const calls = [
    ['get_photo_details', () => ({ id: firstId }), (s) => assert.equal(s.item.id, firstId)],
    ['list_people', () => ({}), (s) => assert.deepEqual(s.people.map((p) => p.name), ['Alice'])],
    ['list_places', () => ({}), (s) => assert.deepEqual(s.places.map((p) => [p.name, p.photo_count]), [['Lisbon', 4]])],
    ['list_countries', () => ({}), (s) => assert.deepEqual(s.countries.map((c) => c.code), ['PT'])],
    ['list_trips', () => ({}), (s) => assert.deepEqual(s.trips.map((t) => [t.name, t.photo_count]), [['Lisbon trip', 2]])],
    ['show_in_zentu', () => ({ ids: [firstId] }), (s) => {
      assert.match(s.handoff_code, /^ZNTU1:[A-Za-z0-9_-]{8}$/);
      assert.equal(s.opened, true);
      assert.equal(s.link, `zentu://open?code=${s.handoff_code}`);
    }],
  ];
  for (const [name, argumentsOf, expect] of calls) {
    await check(`${name} answers with structured content`, async () => {
      const result = await client.callTool({ name, arguments: argumentsOf() });
      assert.equal(result.isError, false, JSON.stringify(result));
      expect(result.structuredContent);
      noPrivate(result);
    });
  }

  await check('a cancelled call rejects and the server goes on', async () => {
    const abort = new AbortController();
    const pending = client.callTool({ name: 'search_photos', arguments: { query: 'beach' } }, undefined, { signal: abort.signal });
    abort.abort('the user changed their mind');
    await assert.rejects(pending);
    const after = await client.callTool({ name: 'list_countries', arguments: {} });
    assert.equal(after.isError, false);
  });

  await check('arguments that do not fit a tool are tool errors the model can read', async () => {
    const cases = [
      [{ name: 'search_photos', arguments: { query: 42 } }, '"query" must be a string'],
      [{ name: 'search_photos', arguments: { query: 'x'.repeat(5000) } }, '"query" is longer than'],
      [{ name: 'get_photo_details', arguments: { id: 'one' } }, '"id" must be an integer'],
    ];
    for (const [call, says] of cases) {
      const result = await client.callTool(call);
      assert.equal(result.isError, true, JSON.stringify(result));
      assert.ok(result.content[0].text.includes(says), JSON.stringify(result));
    }
  });

  await check('unknown tools and methods get JSON-RPC errors', async () => {
    const cases = [
      [() => client.callTool({ name: 'no_such_tool', arguments: {} }), -32602],
      [() => client.request({ method: 'resources/list', params: {} }, ListResourcesResultSchema), -32601],
    ];
    for (const [run, code] of cases) {
      await assert.rejects(run, (error) => error instanceof McpError && error.code === code);
    }
    await client.ping();
  });

  await client.close();

  await check('the program received the link of "show in Zentu"', async () => {
    // The stand-in runs detached; its file appears whole (renamed into place). The time-out only
    // turns a link that never arrives into a failure.
    if (!existsSync(opened)) {
      await new Promise((resolve, reject) => {
        const watcher = watch(home, () => { if (existsSync(opened)) { watcher.close(); resolve(); } });
        setTimeout(() => { watcher.close(); reject(new Error('no link arrived')); }, 20000).unref();
        if (existsSync(opened)) { watcher.close(); resolve(); }
      });
    }
    assert.match(readFileSync(opened, 'utf8'), /^zentu:\/\/open\?code=ZNTU1:[A-Za-z0-9_-]{8}\n$/);
  });

  await check('raw bad lines: malformed JSON and a 10 MB line get errors, then a ping is answered', async () => {
    const child = spawn(server, [], { env: environment, stdio: ['pipe', 'pipe', 'ignore'] });
    const lines = [];
    let buffered = '';
    const waiting = new Promise((resolve) => {
      child.stdout.on('data', (chunk) => {
        buffered += chunk;
        let end;
        while ((end = buffered.indexOf('\n')) >= 0) {
          lines.push(JSON.parse(buffered.slice(0, end)));
          buffered = buffered.slice(end + 1);
          if (lines.some((m) => m.id === 'last')) resolve();
        }
      });
    });
    child.stdin.write('{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}}\n');
    child.stdin.write('{this is not json\n');
    child.stdin.write(`{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"search_photos","arguments":{"query":"${'y'.repeat(10 * 1024 * 1024)}"}}}\n`);
    child.stdin.write('{"jsonrpc":"2.0","id":"last","method":"ping"}\n');
    await waiting;
    child.stdin.end();
    assert.equal(lines[0].result.protocolVersion, '2024-11-05');
    assert.equal(lines[1].error.code, -32700);
    assert.equal(lines[2].error.code, -32600);
    assert.deepEqual(lines[3], { jsonrpc: '2.0', id: 'last', result: {} });
    await new Promise((resolve) => child.on('exit', resolve));
  });
} finally {
  rmSync(home, { recursive: true, force: true });
}

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
