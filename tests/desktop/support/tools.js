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

const built = new Map();

// Returns the path of the compiled tool `name` (xshape_query, grab_probe,
// probe_window), building it when needed.
function toolPath(name) {
  if (built.has(name)) return built.get(name);
  const src = path.join(SOURCE_DIR, `${name}.c`);
  if (!fs.existsSync(src)) throw new Error(`no such desktop tool: ${src}`);
  const out = path.join(CACHE_DIR, name);
  let fresh = false;
  try {
    fresh = fs.statSync(out).mtimeMs >= fs.statSync(src).mtimeMs;
  } catch {
    fresh = false;
  }
  if (!fresh) {
    fs.mkdirSync(CACHE_DIR, { recursive: true });
    // Built beside and renamed, so a run in parallel never sees half a file.
    const tmp = `${out}.${process.pid}.tmp`;
    try {
      execFileSync('cc', ['-O1', '-Wall', '-o', tmp, src, '-lX11', '-lXext', '-lm'], {
        stdio: ['ignore', 'pipe', 'pipe'],
      });
      fs.renameSync(tmp, out);
    } catch (e) {
      fs.rmSync(tmp, { force: true });
      const detail = e.stderr ? e.stderr.toString() : e.message;
      throw new Error(`could not build ${name} (needs cc, libx11-dev, libxext-dev):\n${detail}`);
    }
  }
  built.set(name, out);
  return out;
}

module.exports = { toolPath, BUILD_DIR, ROOT };
