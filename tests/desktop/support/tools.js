// The small C helpers in tests/desktop/tools, compiled on first use into
// <build>/desktop-tools and again whenever their source is newer.
'use strict';

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..', '..', '..');
const BUILD_DIR = process.env.TIDEMARK_BUILD_DIR || path.join(ROOT, 'build');
const SOURCE_DIR = path.join(ROOT, 'tests', 'desktop', 'tools');
const CACHE_DIR = path.join(BUILD_DIR, 'desktop-tools');
const END_SESSION = path.join(ROOT, 'tests', 'support', 'end-session.py');

const built = new Map();

// Compiles src into out with cc (and args after the source) when out is
// missing or older than src; answers out. hint says what the compiler needs.
function buildTool(name, src, out, cc, args, hint = '') {
  if (built.has(out)) return out;
  if (!fs.existsSync(src)) throw new Error(`no such test tool: ${src}`);
  let fresh = false;
  try {
    fresh = fs.statSync(out).mtimeMs >= fs.statSync(src).mtimeMs;
  } catch {
    fresh = false;
  }
  if (!fresh) {
    fs.mkdirSync(path.dirname(out), { recursive: true });
    // Built beside and renamed, so a run in parallel never sees half a file.
    const tmp = `${out}.${process.pid}.tmp`;
    try {
      execFileSync(cc, ['-O1', '-Wall', '-o', tmp, src, ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
      fs.renameSync(tmp, out);
    } catch (e) {
      fs.rmSync(tmp, { force: true });
      const detail = e.stderr ? e.stderr.toString() : e.message;
      throw new Error(`could not build ${name} with ${cc}${hint}:\n${detail}`);
    }
  }
  built.set(out, out);
  return out;
}

// Returns the path of the compiled tool `name` (xshape_query, grab_probe,
// probe_window), building it when needed.
function toolPath(name) {
  return buildTool(name, path.join(SOURCE_DIR, `${name}.c`), path.join(CACHE_DIR, name), 'cc', ['-lX11', '-lXext', '-lm'],
    ' (needs libx11-dev, libxext-dev)');
}

// Ends what a session left in its folders (processes its bus started, the
// document portal's FUSE mount) and removes them; says what it could not
// remove and never throws: a clean-up does not fail a test.
function endSession(...dirs) {
  try {
    execFileSync('python3', [END_SESSION, ...dirs], { stdio: ['ignore', 'ignore', 'inherit'], timeout: 60_000 });
  } catch (e) {
    process.stderr.write(`end-session: ${e.message}\n`);
  }
}

module.exports = { toolPath, buildTool, endSession, BUILD_DIR, ROOT };
