'use strict';
/*
 * The real native side for the page tests: starts vantoli-ui-harness (the
 * real processor and one window session on the loopback page server) in a
 * temporary HOME, reads its page URL, and keeps what it logs, so a test can
 * wait for the page events it received. vantoli-nam-gen writes the captures
 * a test loads.
 *
 *   const native = require('./native-harness.js');
 *   const unavailable = native.unavailable();   // a reason to skip, or null
 *   const run = await native.startHarness({ args: ['--audio'] });
 *   await page.goto(run.url);
 *   await run.waitForEvent('ready');
 *   assert.deepEqual(await run.stop(), { code: 0, signal: null });
 *
 * The programs are found through VANTOLI_UI_HARNESS and VANTOLI_NAM_GEN, or
 * else in the build tree ($VANTOLI_BUILD_DIR, build/ by default). A missing
 * program skips the tests that need it, except under CI=true, where a
 * missing program is a failure: CI builds them before it runs the page tests.
 */
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const http = require('node:http');
const { spawn, execFileSync } = require('node:child_process');

const REPO = path.resolve(__dirname, '..', '..');
const BUILD_DIR = path.resolve(REPO, process.env.VANTOLI_BUILD_DIR || 'build');

function programPath(variable, inBuildTree) {
  const given = process.env[variable];
  return given ? path.resolve(REPO, given) : path.join(BUILD_DIR, inBuildTree);
}

const HARNESS = programPath('VANTOLI_UI_HARNESS', 'tools/ui-harness/vantoli-ui-harness');
const NAM_GEN = programPath('VANTOLI_NAM_GEN', 'tools/nam/vantoli-nam-gen');

// How long the harness may take to print its URL, and to exit once asked to.
const START_TIMEOUT_MS = 20000;
const STOP_TIMEOUT_MS = 5000;

function isExecutable(file) {
  try {
    fs.accessSync(file, fs.constants.X_OK);
    return fs.statSync(file).isFile();
  } catch (error) {
    return false;
  }
}

/*
 * Null when both programs are there; otherwise a message saying what is
 * missing and how to build it. Throws that message instead under CI=true.
 */
function unavailable() {
  const missing = [HARNESS, NAM_GEN].filter((file) => !isExecutable(file));
  if (missing.length === 0) return null;
  const message = `no ${missing.join(' and no ')}: build them with ` +
    '`bash scripts/build.sh --target vantoli-ui-harness --target vantoli-nam-gen`, ' +
    'or name them in VANTOLI_UI_HARNESS and VANTOLI_NAM_GEN';
  if (process.env.CI === 'true') throw new Error(message);
  return message;
}

/* Writes a capture made by our own generator; `kind` and `seed` as vantoli-nam-gen takes them. */
function makeCapture(file, kind, seed) {
  const args = [file, kind || 'standard'];
  if (seed !== undefined) args.push(String(seed));
  execFileSync(NAM_GEN, args, { stdio: ['ignore', 'ignore', 'pipe'], timeout: 60000 });
  return file;
}

function timeout(ms, what) {
  let timer;
  const promise = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} within ${ms} ms`)), ms);
  });
  return { promise, cancel: () => clearTimeout(timer) };
}

/*
 * Starts the harness with `args` in a fresh temporary HOME, which stop()
 * removes; `prepareHome(home)`, when given, runs before the harness starts.
 * Resolves once it has printed its page URL.
 */
async function startHarness(options) {
  const args = (options && options.args) || ['--audio'];
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'vantoli-harness-home-'));
  if (options && options.prepareHome) options.prepareHome(home);
  const child = spawn(HARNESS, args, {
    cwd: home,
    env: Object.assign({}, process.env, { HOME: home }),
    stdio: ['ignore', 'pipe', 'pipe']
  });
  const lines = [];
  const waiters = new Set();
  let stdout = '';
  let partial = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => {
    const parts = (partial + chunk).split('\n');
    partial = parts.pop();
    lines.push(...parts);
    for (const waiter of [...waiters]) waiter();
  });
  const exited = new Promise((resolve) => {
    child.once('exit', (code, signal) => resolve({ code, signal }));
  });
  const killOnExit = () => child.kill('SIGKILL');
  process.once('exit', killOnExit);

  const url = await new Promise((resolve, reject) => {
    const limit = timeout(START_TIMEOUT_MS, 'vantoli-ui-harness printed no URL');
    let settled = false;
    const fail = (error) => {
      if (settled) return;
      settled = true;
      limit.cancel();
      child.kill('SIGKILL');
      process.removeListener('exit', killOnExit);
      fs.rmSync(home, { recursive: true, force: true });
      reject(new Error(`${error.message}\n${lines.join('\n')}`));
    };
    limit.promise.catch(fail);
    child.once('error', fail);
    exited.then(({ code, signal }) => fail(new Error(`vantoli-ui-harness exited (${code}, ${signal}) before its URL`)));
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (chunk) => {
      stdout += chunk;
      const found = /^url: (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+)$/m.exec(stdout);
      if (found && !settled) {
        settled = true;
        limit.cancel();
        resolve(found[1]);
      }
    });
  });

  const parsed = new URL(url);
  /* The page events the harness has received so far, in order. */
  const events = () => lines.map((line) => /^page event: (.*)$/.exec(line)).filter(Boolean).map((found) => found[1]);

  /*
   * Resolves with the events once `predicate(events)` holds, or rejects with
   * what was logged after `ms`. Waiting is the only timing here.
   */
  function waitFor(predicate, what, ms) {
    return new Promise((resolve, reject) => {
      const limit = timeout(ms || 15000, `vantoli-ui-harness did not log ${what}`);
      const check = () => {
        const seen = events();
        if (!predicate(seen)) return;
        waiters.delete(check);
        limit.cancel();
        resolve(seen);
      };
      limit.promise.catch((error) => {
        waiters.delete(check);
        reject(new Error(`${error.message}; it logged:\n${lines.join('\n')}`));
      });
      waiters.add(check);
      check();
    });
  }

  /* Waits for the count-th page event named `name` (the first by default). */
  function waitForEvent(name, count) {
    const wanted = count || 1;
    return waitFor((seen) => seen.filter((event) => event === name).length >= wanted, `page event ${name} ×${wanted}`);
  }

  /*
   * Posts a page event to the harness from here, as its own page would:
   * token in the query, JSON body, no Origin. Resolves with the status.
   */
  function emit(name, payload) {
    const body = JSON.stringify({ name, payload: payload === undefined ? {} : payload });
    return new Promise((resolve, reject) => {
      const request = http.request(`${parsed.origin}/__vantoli/emit?token=${parsed.searchParams.get('token')}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) }
      }, (response) => {
        response.resume();
        response.on('end', () => resolve(response.statusCode));
      });
      request.on('error', reject);
      request.end(body);
    });
  }

  /*
   * Posts a `probe` event, which the native side ignores, and waits until it
   * is logged. The server hands each event on before it answers, so anything
   * whose request was answered before the probe was sent is logged before it:
   * the events then logged are all that will be.
   */
  let probes = 0;
  async function probe() {
    probes += 1;
    const status = await emit('probe', {});
    if (status !== 204) throw new Error(`the probe was answered ${status}`);
    return waitForEvent('probe', probes);
  }

  let stopped = null;
  /* SIGTERM, then the exit status, or {code: null, signal: 'timeout'} when it did not exit in time. */
  function stop(ms) {
    if (stopped) return stopped;
    stopped = (async () => {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      const limit = timeout(ms || STOP_TIMEOUT_MS, 'exit');
      const result = await Promise.race([exited, limit.promise.catch(() => ({ code: null, signal: 'timeout' }))]);
      limit.cancel();
      if (result.signal === 'timeout') {
        child.kill('SIGKILL');
        await exited;
      }
      process.removeListener('exit', killOnExit);
      fs.rmSync(home, { recursive: true, force: true });
      return result;
    })();
    return stopped;
  }

  return {
    url,
    origin: parsed.origin,
    port: Number(parsed.port),
    token: parsed.searchParams.get('token'),
    home,
    pid: child.pid,
    log: () => lines.slice(),
    events,
    waitFor,
    waitForEvent,
    emit,
    probe,
    stop
  };
}

/*
 * The page's event stream of a started harness, read as the page reads it:
 * every event the native side sends, in order. `next(name, accept)` resolves
 * with the payload of the first later event of that name that `accept` takes.
 */
function openEventStream(run) {
  const received = [];
  const waiters = new Set();
  const request = http.get(`${run.origin}/__vantoli/events?token=${run.token}`, (response) => {
    response.setEncoding('utf8');
    let buffered = '';
    response.on('data', (chunk) => {
      buffered += chunk;
      let end;
      while ((end = buffered.indexOf('\n\n')) >= 0) {
        const message = buffered.slice(0, end);
        buffered = buffered.slice(end + 2);
        const data = message.split('\n').filter((line) => line.startsWith('data: ')).map((line) => line.slice(6)).join('\n');
        if (data) received.push(JSON.parse(data));
      }
      for (const waiter of [...waiters]) waiter();
    });
  });
  const opened = new Promise((resolve, reject) => {
    request.once('response', (response) => (response.statusCode === 200 ? resolve() : reject(new Error(`events: ${response.statusCode}`))));
    request.once('error', reject);
  });

  /* Resolves with the first event after `from` named `name` for which `accept` holds. */
  function next(name, accept, ms) {
    const start = received.length;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        waiters.delete(check);
        reject(new Error(`no ${name} event within ${ms || 20000} ms; got ${received.slice(start).map((e) => e.name).join(', ')}`));
      }, ms || 20000);
      let seen = start;
      const check = () => {
        for (; seen < received.length; seen += 1) {
          const event = received[seen];
          if (event.name === name && (!accept || accept(event.payload))) {
            clearTimeout(timer);
            waiters.delete(check);
            resolve(event.payload);
            return;
          }
        }
      };
      waiters.add(check);
    });
  }
  return { opened, next, received, close: () => request.destroy() };
}

module.exports = { REPO, BUILD_DIR, HARNESS, NAM_GEN, unavailable, makeCapture, startHarness, openEventStream };
