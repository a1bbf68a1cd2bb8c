// The answer about the programs a copy comes from, as the settings panel
// reads it, without a browser.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { programName, readClipboardSources } from '../../../ui/sources.js';

describe('programs a copy comes from', () => {
  it('reads the answer, dropping what cannot be switched and naming the unnamed by their path', () => {
    const answer = {
      available: true,
      sources: [
        { id: '/usr/bin/keepassxc', name: 'keepassxc', ignored: false },
        { id: 'C:\\Program Files\\KeePass\\KeePass.exe', name: '  ', ignored: false },
        { id: '/usr/bin/keepassxc', name: 'again', ignored: true },
        { id: '', name: 'no id' },
        { name: 'no id at all' },
        { id: 42, name: 'not a path' },
        null,
        'x',
        { id: '/usr/libexec/helper/', ignored: 'yes' },
      ],
      ignored: [{ id: 'C:\\Program Files\\KeePass\\KeePass.exe', name: 'KeePass' }, { id: '/usr/bin/pass' }, {}],
    };
    assert.deepEqual(readClipboardSources(answer), {
      available: true,
      sources: [
        { id: '/usr/bin/keepassxc', name: 'keepassxc', ignored: false },
        // On the saved list: its switch is on whatever its entry says.
        { id: 'C:\\Program Files\\KeePass\\KeePass.exe', name: 'KeePass', ignored: true },
        { id: '/usr/libexec/helper/', name: 'helper', ignored: false },
      ],
      ignored: [
        { id: 'C:\\Program Files\\KeePass\\KeePass.exe', name: 'KeePass' },
        { id: '/usr/bin/pass', name: 'pass' },
      ],
    });
  });

  it('is available only when the back end says so, and has empty lists where the answer has none', () => {
    const cases = [
      [{ available: false, sources: [], ignored: [] }, { available: false, sources: [], ignored: [] }],
      [{ available: 'true' }, { available: false, sources: [], ignored: [] }],
      [{ available: true, sources: {}, ignored: 'none' }, { available: true, sources: [], ignored: [] }],
      [null, null],
      [[], null],
      ['available', null],
    ];
    for (const [answer, want] of cases) assert.deepEqual(readClipboardSources(answer), want, JSON.stringify(answer));
  });

  it('names a program by the file name of its path, Linux or Windows, without ".exe"', () => {
    const cases = [
      ['/usr/bin/keepassxc', 'keepassxc'],
      ['C:\\Program Files\\KeePass\\KeePass.exe', 'KeePass'],
      ['C:/Tools/PUTTY.EXE', 'PUTTY'],
      ['/opt/tool/.exe', '.exe'],
      ['/usr/bin/mail.exe.sh', 'mail.exe.sh'],
      ['bare', 'bare'],
      ['/', '/'],
    ];
    for (const [id, name] of cases) assert.equal(programName(id), name, id);
  });
});
