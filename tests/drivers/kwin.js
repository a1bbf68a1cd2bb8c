// The KWin desktop for the scenarios: see wayland.js, which drives both.
'use strict';

module.exports = require('./wayland').driverFor('kwin');
