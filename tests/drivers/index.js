// The desktop the scenarios run on, named by TIDEMARK_DRIVER: "linux" (the
// default), "wine", "wayland" (sway), "kwin" or "gnome" (gnome-shell). A driver starts the desktop and the program, copies,
// presses keys, reads a target's text and finds windows; see linux.js.
'use strict';

const name = process.env.TIDEMARK_DRIVER || 'linux';
if (!['linux', 'wine', 'wayland', 'kwin', 'gnome'].includes(name)) throw new Error(`TIDEMARK_DRIVER=${name}: no such driver (linux, wine, wayland, kwin, gnome)`);
module.exports = require(`./${name}`);
