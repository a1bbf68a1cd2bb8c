// A program under test as a child process in its own process group: its
// standard output and error are kept as lines, a test waits for a line or for
// the exit, and sends signals. Whatever is still running when node exits is
// killed, group and all, so a failed test leaves nothing behind.
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const readline = require('node:readline');
const os = require('node:os');
const { DEADLINE, sleep } = require('./wait');

// Process groups to kill if node exits first. A group stays listed after the
// program itself exits, as a child it started may still be running in it.
const live = new Set();
process.on('exit', () => {
  for (const pid of live) {
    try {
      process.kill(-pid, 'SIGKILL');
    } catch {}
  }
});
// A test run that is interrupted still goes through the clean-up above.
for (const sig of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.once(sig, () => process.exit(128 + os.constants.signals[sig]));
}

function tail(entries, n = 40) {
  const last = entries.slice(-n).map((e) => `  ${e.stream === 'stderr' ? '!' : '|'} ${e.text}`);
  return last.length ? `\noutput so far (| stdout, ! stderr):\n${last.join('\n')}` : '\nno output so far';
}

// Starts `file` with `args`. Options: env (the whole environment, e.g. a
// desktop's env), cwd, stdin ('pipe' to write to it, default 'ignore'),
// name (for messages). Returns a handle, see below.
function startProgram(file, args = [], { env = process.env, cwd, stdin = 'ignore', name } = {}) {
  const label = name || file;
  const entries = [];
  const waiters = new Set();
  let exitStatus = null;
  let ended = false;
  let spawnError = null;

  const child = spawn(file, args, { env, cwd, detached: true, stdio: [stdin, 'pipe', 'pipe'] });
  if (child.pid) live.add(child.pid);

  const settle = () => {
    for (const w of [...waiters]) w();
  };
  for (const stream of ['stdout', 'stderr']) {
    readline.createInterface({ input: child[stream] }).on('line', (text) => {
      entries.push({ stream, text, at: Date.now() });
      settle();
    });
  }
  child.on('error', (err) => {
    spawnError = err;
    ended = true;
    settle();
  });
  child.on('exit', (code, signal) => {
    exitStatus = { code, signal };
    settle();
    // Output still in the pipes arrives before 'close'; a child that left a
    // grandchild holding the pipes open must not keep us waiting forever.
    setTimeout(() => {
      ended = true;
      settle();
    }, 500).unref();
  });
  child.on('close', () => {
    ended = true;
    settle();
  });

  // Resolves when check() returns something truthy; rejects on timeout or
  // when the program has ended without it.
  function until(check, timeout, what) {
    return new Promise((resolve, reject) => {
      let timer;
      const done = () => {
        waiters.delete(poll);
        clearTimeout(timer);
      };
      const poll = () => {
        const v = check();
        if (v) {
          done();
          resolve(v);
        } else if (spawnError) {
          done();
          reject(new Error(`${label} could not be started: ${spawnError.message}`));
        } else if (ended) {
          done();
          const how = exitStatus ? `code ${exitStatus.code}, signal ${exitStatus.signal}` : 'no status';
          reject(new Error(`${label} ended (${how}) before ${what}${tail(entries)}`));
        }
      };
      timer = setTimeout(() => {
        done();
        reject(new Error(`timed out after ${timeout} ms waiting for ${what} from ${label}${tail(entries)}`));
      }, timeout);
      waiters.add(poll);
      poll();
    });
  }

  const handle = {
    child,
    pid: child.pid,

    // Every line so far, stdout and stderr interleaved in arrival order.
    // With {stream: 'stdout'|'stderr'} only that stream's lines.
    lines({ stream } = {}) {
      return entries.filter((e) => !stream || e.stream === stream).map((e) => e.text);
    },

    // The same lines with their stream and arrival time: {stream, text, at}.
    entries() {
      return entries.slice();
    },

    output() {
      return entries.map((e) => e.text).join('\n');
    },

    // The number of lines so far; give it to waitForLine as `from` to wait
    // for a line that comes after this point.
    mark() {
      return entries.length;
    },

    // Waits for the first line matching `re` (a RegExp or a string to find)
    // at index `from` or later; resolves with the match array, plus .line and
    // .index. The second argument is a timeout in ms or {timeout, from, stream}.
    waitForLine(re, opts = {}) {
      const { timeout = DEADLINE, from = 0, stream } = typeof opts === 'number' ? { timeout: opts } : opts;
      const test = typeof re === 'string' ? (t) => (t.includes(re) ? [re] : null) : (t) => t.match(re);
      return until(
        () => {
          for (let i = from; i < entries.length; i++) {
            if (stream && entries[i].stream !== stream) continue;
            const m = test(entries[i].text);
            if (m) return Object.assign(m, { line: entries[i].text, index: i });
          }
          return null;
        },
        timeout,
        `a line matching ${re}`,
      );
    },

    // Resolves with {code, signal} once the program has exited.
    waitExit(timeout = DEADLINE) {
      return new Promise((resolve, reject) => {
        if (exitStatus) return resolve(exitStatus);
        if (spawnError) return reject(new Error(`${label} could not be started: ${spawnError.message}`));
        const timer = setTimeout(() => {
          child.off('exit', onExit);
          reject(new Error(`timed out after ${timeout} ms waiting for ${label} to exit${tail(entries)}`));
        }, timeout);
        const onExit = (code, signal) => {
          clearTimeout(timer);
          resolve({ code, signal });
        };
        child.once('exit', onExit);
      });
    },

    // null while running, then {code, signal}.
    get exited() {
      return exitStatus;
    },

    // Sends a signal to the program itself (not its children).
    kill(sig = 'SIGTERM') {
      if (exitStatus || !child.pid) return false;
      return child.kill(sig);
    },

    // Sends a signal to the program's whole process group.
    killGroup(sig = 'SIGTERM') {
      if (!child.pid) return false;
      try {
        process.kill(-child.pid, sig);
        return true;
      } catch {
        return false;
      }
    },

    write(text) {
      if (!child.stdin) throw new Error(`${label} was started without stdin: 'pipe'`);
      child.stdin.write(text);
    },

    // Ends the program for clean-up: SIGTERM to the group, SIGKILL after
    // `grace` ms. Resolves with the exit status (null if it never started).
    async stop({ grace = 3000 } = {}) {
      if (!child.pid) return null;
      if (!exitStatus) {
        handle.killGroup('SIGTERM');
        const status = await handle.waitExit(grace).catch(() => null);
        if (!status) {
          handle.killGroup('SIGKILL');
          await handle.waitExit(grace).catch(() => null);
        }
      }
      // Children it left behind in its group go as well.
      handle.killGroup('SIGKILL');
      live.delete(child.pid);
      await sleep(0);
      return exitStatus;
    },
  };
  return handle;
}

// A process's memory from /proc/<pid>/status, in KiB: {rss: VmRSS, peak: VmHWM}.
function processMemory(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const field = (name) => Number((status.match(new RegExp(`^${name}:\\s+(\\d+)`, 'm')) || [])[1]);
  return { rss: field('VmRSS'), peak: field('VmHWM') };
}

// What a scenario holds of a running copy flood (a tool that prints "done
// COUNT SECONDS" after its last copy): done() resolves with {count, seconds};
// running() says it has not ended; stop() ends it.
function floodControl(flood) {
  return {
    async done(timeout) {
      const m = await flood.waitForLine(/^done (\d+) ([\d.]+)$/, timeout);
      return { count: Number(m[1]), seconds: Number(m[2]) };
    },
    running: () => flood.exited === null,
    stop: () => flood.stop(),
  };
}

module.exports = { startProgram, processMemory, floodControl };
