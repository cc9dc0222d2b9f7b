// Child processes of a page test: each started in its own process group so
// that stopping it also stops whatever it started (the web engine's helpers),
// and all of them stopped when the test process ends, however it ends.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import net from 'node:net';

const live = new Set();

function killGroup(child, signal) {
  try {
    process.kill(-child.pid, signal);
  } catch {
    try { child.kill(signal); } catch { /* already gone */ }
  }
}

function killAllNow() {
  for (const child of live) killGroup(child, 'SIGKILL');
  live.clear();
}
process.on('exit', killAllNow);
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.on(signal, () => {
    killAllNow();
    process.exit(128 + (signal === 'SIGINT' ? 2 : signal === 'SIGTERM' ? 15 : 1));
  });
}

// Starts `command` with `args`; `name` names it in messages. Standard error
// is kept (the last 64 KiB) so a failure can say why.
export function startProcess(name, command, args, { env, stdio } = {}) {
  const child = spawn(command, args, {
    env,
    detached: true,
    stdio: stdio || ['ignore', 'pipe', 'pipe'],
  });
  child.label = name;
  child.errText = '';
  child.exited = false;
  child.spawnError = null;
  child.on('error', (err) => { child.spawnError = err; });
  if (child.stderr) {
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (d) => {
      child.errText = (child.errText + d).slice(-65536);
    });
  }
  child.on('exit', () => {
    child.exited = true;
    live.delete(child);
  });
  live.add(child);
  return child;
}

// Reads the first line the child writes on standard output.
export function firstLine(child, timeoutMs = 15000) {
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => {
      finish(new Error(`${child.label} wrote nothing within ${timeoutMs} ms: ${child.errText}`));
    }, timeoutMs);
    function finish(err, line) {
      clearTimeout(timer);
      child.stdout.off('data', onData);
      child.off('exit', onExit);
      if (err) reject(err); else resolve(line);
    }
    function onData(d) {
      text += d;
      const nl = text.indexOf('\n');
      if (nl >= 0) finish(null, text.slice(0, nl).trim());
    }
    function onExit(code, signal) {
      finish(new Error(`${child.label} ended (${code ?? signal}) before it was ready: ${child.errText}`));
    }
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', onData);
    child.on('exit', onExit);
  });
}

// Stops the child's whole group: TERM, then KILL when it does not go within
// `graceMs`. Resolves once the child has been reaped.
export async function stopProcess(child, graceMs = 3000) {
  if (!child || child.exited || child.exitCode !== null || child.signalCode !== null) {
    live.delete(child);
    return;
  }
  const ended = once(child, 'exit');
  killGroup(child, 'SIGTERM');
  const timer = setTimeout(() => killGroup(child, 'SIGKILL'), graceMs);
  await ended;
  clearTimeout(timer);
  // Whatever the child left in its group (engine helpers) goes too.
  killGroup(child, 'SIGKILL');
}

// A free TCP port on the loopback interface (for programs that cannot take
// port 0, such as the web engine's remote debugging).
export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `check` until it returns a truthy value or `timeoutMs` passes.
export async function waitFor(check, { timeoutMs = 10000, stepMs = 50, what = 'condition' } = {}) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (err) {
      last = err;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await sleep(stepMs);
  }
}
