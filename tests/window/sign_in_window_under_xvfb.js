'use strict';
/*
 * The real sign-in window under a virtual X display: the harness, told to
 * use our stand-in of TONE3000, opens the sign-in window on `signIn`; its
 * WebKitGTK view follows the service's pages and redirects, the view catches
 * the navigation to the loopback callback before it loads, and the code is
 * exchanged: the page is told it is signed in.
 *
 * Run by hand, under a virtual display (it is not in the test suite: in about
 * one run in ten here, JUCE 7's WebKitGTK view never finishes loading under a
 * bare Xvfb, and its reader thread then keeps the harness from shutting down):
 *   xvfb-run -a -s "-screen 0 1600x1000x24" node tests/window/sign_in_window_under_xvfb.js
 */
const assert = require('node:assert/strict');
const native = require('../ui/native-harness.js');
const { startStandIn, DEFAULT_CLIENT_ID } = require('../../tools/t3k-standin/standin.js');

async function main() {
  const service = await startStandIn();
  const run = await native.startHarness({
    args: ['--t3k-origin', service.origin, '--t3k-client-id', DEFAULT_CLIENT_ID, '--sign-in', 'window']
  });
  const events = native.openEventStream(run);
  let failure = null;
  try {
    await events.opened;
    const first = events.next('auth');
    await run.emit('ready', {});
    assert.equal((await first).signedIn, false);

    const signedIn = events.next('auth', (p) => p.signedIn, 60000);
    await run.emit('signIn', {});
    await signedIn;
    const paths = service.state.requests.map((r) => r.path.split('?')[0]);
    assert.ok(paths.includes('/api/v1/oauth/consent'), 'the window followed the service\'s redirects');
    assert.equal(service.state.grants, 1, 'one code was exchanged');
    console.log('the sign-in window caught the callback and the page was told it is signed in');
  } catch (error) {
    failure = error;
  } finally {
    events.close();
    const stopped = await run.stop(15000);
    await service.close();
    if (failure || stopped.code !== 0) console.error(run.log().join('\n'));
    if (failure) throw failure;
    assert.deepEqual(stopped, { code: 0, signal: null });
  }
}

main().catch((error) => {
  console.error(error.stack || String(error));
  process.exit(1);
});
