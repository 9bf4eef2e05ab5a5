// Waiting in a test: every wait has a deadline and, when it runs out, says
// what it waited for.

// Looks at `test` (which may be async) every `intervalMs` until it answers a
// true value, and answers that value; throws "waited N s for <what>" once
// `timeoutMs` have passed.
export async function waitUntil(what, test, { timeoutMs = 20000, intervalMs = 100 } = {}) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await test();
    if (value) return value;
    if (Date.now() > end) throw new Error(`waited ${timeoutMs / 1000} s for ${what}`);
    await new Promise((r) => setTimeout(r, intervalMs));
  }
}
