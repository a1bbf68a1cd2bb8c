// The small programs the Windows desktop tests use: Win32 ones of
// tests/windows/tools, cross-built with mingw-w64 and run under Wine, and X
// ones of tests/desktop/tools (the real keyboard). Compiled on first use into
// <build>/windows-test-tools and again whenever their source is newer.
'use strict';

const path = require('node:path');
const { buildTool } = require('../../desktop/support/tools');

const ROOT = path.resolve(__dirname, '..', '..', '..');
const BUILD_DIR = path.resolve(process.env.TIDEMARK_WINDOWS_BUILD_DIR || path.join(ROOT, 'build-windows'));
const CACHE_DIR = path.join(BUILD_DIR, 'windows-test-tools');

// tests/windows/tools/<name>.c as a Windows console program: the .exe's path.
function windowsTool(name) {
  return buildTool(
    name,
    path.join(ROOT, 'tests', 'windows', 'tools', `${name}.c`),
    path.join(CACHE_DIR, `${name}.exe`),
    'x86_64-w64-mingw32-gcc',
    ['-municode', '-static', '-luser32'],
  );
}

// tests/desktop/tools/<name>.c for the X server itself (real_key).
function hostTool(name) {
  return buildTool(name, path.join(ROOT, 'tests', 'desktop', 'tools', `${name}.c`), path.join(CACHE_DIR, name), 'cc', [
    '-lX11',
    '-ldl',
  ]);
}

module.exports = { windowsTool, hostTool, BUILD_DIR, ROOT };
