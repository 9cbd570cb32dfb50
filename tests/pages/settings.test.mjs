// The settings page in Chromium against a stub of the shell.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  startServer, launch, openPage, calls, pageErrors, waitFor, settle, HOSTILE, outDir,
} from './harness.mjs';

let server;
let base;
let chrome;

before(async () => {
  ({ server, base } = await startServer());
  chrome = await launch();
});

after(async () => {
  await chrome.close();
  server.close();
});

function baseConfig() {
  return {
    games: [
      { name: 'LOL', exes: ['League of Legends.exe', 'LeagueClientUx.exe'], enabled: true, scope: null },
      { name: '无畏契约', exes: ['VALORANT-Win64-Shipping.exe'], enabled: true, scope: null },
      { name: 'Apex', exes: ['r5apex.exe', 'r5apex_dx12.exe'], enabled: false, scope: 'monitor' },
    ],
    scope: 'window',
    out_dir: '/home/u/Videos/Ravlo',
    resolution: 1080,
    name_template: '${game}_${time:YYYY-MM-DD HH:mm:ss}',
    mic_enabled: true,
    mic_device: null,
    autostart: true,
    continue_after_exit: false,
    pending: ['/home/u/Videos/Ravlo/a.mp4'],
    recording: null,
  };
}

// Runs inside the page before its scripts.
function setupSettings(d) {
  const s = window.__stub;
  s.replies.get_config = d.cfg;
  s.replies.list_mics = d.mics || [['alsa_input.usb', 'USB 麦克风'], ['alsa_input.pci', '内置麦克风']];
  s.replies.recording_status = d.status || { kind: 'idle' };
  s.replies.preview_name = (a) => `${a.game}|${a.template}.mp4`;
  s.replies.autostart_status = d.autostartMode || 'registry';
  s.replies.set_config = d.setConfigError ? { error: d.setConfigError } : null;
  s.replies.list_windows = d.windows || [];
  s.replies.make_dir = null;
  s.replies.open_folder = null;
  s.replies.pick_dir = d.picked === undefined ? null : d.picked;
  s.replies.export_logs = '/home/u/Desktop/Ravlo-logs-20250102-130405.zip';
  const dirs = d.dirs || {};
  s.made = [];
  s.replies.check_dir = (a) => {
    if (s.made.includes(a.path)) return { exists: true, free_gb: (dirs[a.path] || {}).free_gb ?? 200, error: null };
    return dirs[a.path] || { exists: true, free_gb: 200, error: null };
  };
  s.replies.make_dir = (a) => {
    if (d.makeDirError) return { error: d.makeDirError };
    s.made.push(a.path);
    return null;
  };
  if (d.getConfigAfterFailure) {
    let first = true;
    s.replies.get_config = () => {
      if (first) { first = false; return d.cfg; }
      return d.getConfigAfterFailure;
    };
  }
}

async function open(data = {}, file = 'settings.html') {
  const page = await openPage(chrome.browser, base, file, setupSettings, { cfg: baseConfig(), ...data });
  await waitFor(page, () => window.__stub.visible);
  await settle(page);
  return page;
}

const text = (page, selector) => page.locator(selector).textContent();
const gameNames = (page) => page.$$eval('#games .inline-edit', (inputs) => inputs.map((i) => i.value));
const savedConfigs = async (page) => (await calls(page, 'set_config')).map((c) => c.args.cfg);

describe('start', { concurrency: 4 }, () => {
  test('renders the settings, reveals the window and applies the folder', async () => {
    const page = await open({ cfg: { ...baseConfig(), mic_device: 'alsa_input.pci' } });
    assert.deepEqual(await gameNames(page), ['LOL', '无畏契约', 'Apex']);
    assert.equal(await page.locator('#mic-dev').inputValue(), 'alsa_input.pci');
    assert.equal(await page.locator('#dir').inputValue(), '/home/u/Videos/Ravlo');
    assert.equal(await text(page, '#dir-status'), '正在使用 · 所在磁盘剩余 200 GB');
    assert.equal(await text(page, '#tpl-preview'), '预览：LOL|${game}_${time:YYYY-MM-DD HH:mm:ss}.mp4');
    assert.equal(await text(page, '#autostart-meta'), '已通过桌面自启动项生效（~/.config/autostart）');
    assert.equal(await page.locator('#scope button[aria-pressed="true"]').textContent(), '只录游戏画面');
    assert.equal(await page.locator('#res button[aria-pressed="true"]').textContent(), '1080p');
    assert.equal(await page.locator('.game').nth(2).locator('.seg button[aria-pressed="true"]').textContent(), '录全屏');
    assert.equal(await page.evaluate(() => window.__stub.focused), true);
    assert.equal((await calls(page, 'set_config')).length, 0);
    assert.deepEqual(await pageErrors(page), []);
    await page.context().close();
  });

  test('a microphone that is not listed leaves the chooser empty and keeps the setting', async () => {
    const page = await open({ cfg: { ...baseConfig(), mic_device: 'gone' } });
    assert.equal(await page.$eval('#mic-dev', (s) => s.selectedIndex), -1);
    await page.locator('#autostart').click();
    await page.clock.runFor(300);
    await settle(page);
    assert.equal((await savedConfigs(page))[0].mic_device, 'gone');
    await page.locator('#mic-dev').selectOption('');
    await page.clock.runFor(300);
    await settle(page);
    assert.equal((await savedConfigs(page))[1].mic_device, null);
    await page.context().close();
  });

  test('with no games the preview uses LOL', async () => {
    const page = await open({ cfg: { ...baseConfig(), games: [] } });
    assert.match(await text(page, '#tpl-preview'), /^预览：LOL\|/);
    await page.context().close();
  });
});

describe('auto-save', { concurrency: 4 }, () => {
  test('a change is saved once, 300 ms after the last change', async () => {
    const page = await open();
    await page.locator('#mic').click();
    assert.equal(await page.locator('#mic-dev').isDisabled(), true);
    await page.clock.runFor(200);
    await page.locator('#continue-after-exit').click();
    await page.clock.runFor(299);
    await settle(page);
    assert.equal((await calls(page, 'set_config')).length, 0);
    await page.clock.runFor(1);
    await settle(page);
    const saved = await savedConfigs(page);
    assert.equal(saved.length, 1);
    assert.equal(saved[0].mic_enabled, false);
    assert.equal(saved[0].continue_after_exit, true);
    assert.deepEqual(saved[0].pending, ['/home/u/Videos/Ravlo/a.mp4']);
    assert.equal(await text(page, '#toast'), '已保存');
    await page.clock.runFor(2499);
    assert.equal(await text(page, '#toast'), '已保存');
    await page.clock.runFor(1);
    assert.equal(await text(page, '#toast'), '');
    await page.context().close();
  });

  test('typing a template previews every keystroke and saves once', async () => {
    const page = await open();
    await page.locator('#tpl').fill('');
    await page.clock.runFor(100);
    for (const ch of 'abc') {
      await page.locator('#tpl').press(ch);
      await page.clock.runFor(100);
    }
    await settle(page);
    assert.equal(await text(page, '#tpl-preview'), '预览：LOL|abc.mp4');
    assert.equal((await calls(page, 'set_config')).length, 0);
    await page.clock.runFor(200);
    await settle(page);
    const saved = await savedConfigs(page);
    assert.equal(saved.length, 1);
    assert.equal(saved[0].name_template, 'abc');
    const previews = (await calls(page, 'preview_name')).map((c) => c.args.template);
    for (const t of ['a', 'ab', 'abc']) assert.ok(previews.includes(t), t);
    await page.context().close();
  });

  test('a render keeps the text of the focused field', async () => {
    const page = await open();
    await page.locator('#tpl').fill('typed');
    await page.locator('#dir').focus();
    await page.locator('#dir').fill('/half/typed');
    await page.evaluate(() => document.getElementById('mic').click());
    await settle(page);
    assert.equal(await page.locator('#dir').inputValue(), '/half/typed');
    assert.equal(await page.locator('#tpl').inputValue(), 'typed');
    await page.context().close();
  });

  test('a failed save shows the error, reads autostart back and re-renders', async () => {
    const error = '开机自启设置失败，其他设置已保存。（写不进去）';
    const page = await open({
      setConfigError: error,
      getConfigAfterFailure: { ...baseConfig(), autostart: false, resolution: 480 },
    });
    await page.locator('#autostart').click();
    await page.locator('#res button', { hasText: '720p' }).click();
    await page.clock.runFor(300);
    await settle(page);
    assert.equal(await text(page, '#toast'), error);
    assert.equal(await page.locator('#autostart').getAttribute('aria-checked'), 'false');
    // Only autostart is taken from the program; the edited resolution stays.
    assert.equal(await page.locator('#res button[aria-pressed="true"]').textContent(), '720p');
    assert.equal(await text(page, '#autostart-meta'), '');
    assert.equal((await calls(page, 'autostart_status')).length, 2);
    await page.context().close();
  });

  test('a change made right before closing is still saved', async () => {
    const page = await open();
    await page.locator('#mic').click();
    await page.clock.runFor(100);
    await page.locator('#win-close').click();
    await settle(page);
    const order = (await page.evaluate(() => window.__stub.calls.map((c) => c.command)))
      .filter((c) => c === 'set_config' || c === 'window.close');
    assert.deepEqual(order, ['set_config', 'window.close']);
    await page.clock.runFor(1000);
    await settle(page);
    assert.equal((await calls(page, 'set_config')).length, 1);
    await page.context().close();
  });
});

// What each build's page says about its own system.
const SYSTEM_LINES = {
  linux: {
    autostart: {
      registry: '已通过桌面自启动项生效（~/.config/autostart）',
      startup_folder: '桌面自启动项写不进去，已改用 systemd 用户服务',
      off: '当前未生效，自启动项可能被删除或被桌面环境禁用',
    },
    encoding: 'HEVC 编码（有硬件编码器时用硬件，否则用软件）· 60fps · 约 12.0 Mbps，每小时约 5.4 GB',
    colonHelp: '文件名里的冒号会自动换成 -，方便拷到 Windows 上也能打开；其他不能用的字符换成 _',
  },
  windows: {
    autostart: {
      registry: '已通过注册表启动项生效',
      startup_folder: '注册表启动项被拦截，已改用「启动」文件夹的快捷方式',
      off: '当前未生效，可能被任务管理器禁用或被安全软件拦截',
    },
    encoding: 'HEVC 硬件编码（NVENC）· 60fps · 约 12.0 Mbps，每小时约 5.4 GB',
    colonHelp: 'Windows 文件名里不能有冒号，冒号会自动换成 -；其他不能用的字符换成 _',
  },
};

describe('system lines', { concurrency: 4 }, () => {
  for (const [system, lines] of Object.entries(SYSTEM_LINES)) {
    test(`the ${system} build's encoding line and file-name help`, async () => {
      const page = await open({}, `${system}/settings.html`);
      assert.equal(await text(page, '#rec-meta'), lines.encoding);
      const help = page.locator('.help > div').nth(2);
      assert.equal(await help.textContent(), lines.colonHelp);
      assert.deepEqual(await help.locator('code').allTextContents(), ['-', '_']);
      assert.deepEqual(await pageErrors(page), []);
      await page.context().close();
    });

    test(`the ${system} build's autostart line`, async () => {
      for (const [mode, on, expected] of [
        ['registry', true, lines.autostart.registry],
        ['startup_folder', true, lines.autostart.startup_folder],
        ['off', true, lines.autostart.off],
        ['registry', false, ''],
      ]) {
        const page = await open({ autostartMode: mode, cfg: { ...baseConfig(), autostart: on } }, `${system}/settings.html`);
        assert.equal(await text(page, '#autostart-meta'), expected, mode);
        await page.context().close();
      }
    });
  }
});

describe('controls', { concurrency: 4 }, () => {
  test('encoding line follows the resolution', async () => {
    const page = await open();
    const cases = [
      ['480p', '约 2.5 Mbps，每小时约 1.1 GB'],
      ['720p', '约 5.3 Mbps，每小时约 2.4 GB'],
      ['1080p', '约 12.0 Mbps，每小时约 5.4 GB'],
      ['1440p', '约 21.3 Mbps，每小时约 9.6 GB'],
      ['跟随显示器', '以 4K 显示器为例 约 48.0 Mbps，每小时约 21.6 GB'],
    ];
    for (const [label, expected] of cases) {
      await page.locator('#res button', { hasText: label }).click();
      const line = await text(page, '#rec-meta');
      assert.ok(line.endsWith('· 60fps · ' + expected), line);
    }
    await page.clock.runFor(300);
    await settle(page);
    assert.equal((await savedConfigs(page)).at(-1).resolution, 0);
    await page.context().close();
  });

  test('a resolution that is not offered presses no button', async () => {
    const page = await open({ cfg: { ...baseConfig(), resolution: 900 } });
    assert.equal(await page.locator('#res button[aria-pressed="true"]').count(), 0);
    await page.context().close();
  });

  test('per-game scope, enable switch and name edits', async () => {
    const page = await open();
    const row = page.locator('.game').nth(2);
    await row.locator('.seg button', { hasText: '跟随全局' }).click();
    await page.locator('.game').nth(2).locator('.switch').click();
    const name = page.locator('.game').nth(1).locator('.inline-edit');
    await name.fill('   ');
    await name.press('Enter');
    await page.locator('.game').nth(0).locator('.inline-edit').fill('  英雄联盟 ');
    await page.locator('.game').nth(0).locator('.inline-edit').press('Enter');
    await page.clock.runFor(300);
    await settle(page);
    const saved = await savedConfigs(page);
    assert.equal(saved.length, 1);
    assert.deepEqual(saved[0].games.map((g) => [g.name, g.enabled, g.scope]),
      [['英雄联盟', true, null], ['无畏契约', true, null], ['Apex', true, null]]);
    await page.context().close();
  });

  test('delete needs a second click within 3 s', async () => {
    const page = await open();
    const del = () => page.locator('.game').nth(0).locator('.danger');
    await del().click();
    assert.equal(await del().textContent(), '确认删除');
    assert.equal(await del().getAttribute('class'), 'link danger arm');
    await page.clock.runFor(2999);
    assert.equal(await del().textContent(), '确认删除');
    await page.clock.runFor(1);
    assert.equal(await del().textContent(), '删除');
    await del().click();
    await del().click();
    assert.deepEqual(await gameNames(page), ['无畏契约', 'Apex']);
    await page.clock.runFor(300);
    await settle(page);
    assert.deepEqual((await savedConfigs(page))[0].games.map((g) => g.name), ['无畏契约', 'Apex']);
    await page.context().close();
  });

  test('a render disarms an armed delete', async () => {
    const page = await open();
    await page.locator('.game').nth(1).locator('.danger').click();
    await page.locator('#mic').click();
    assert.equal(await page.locator('.game').nth(1).locator('.danger').textContent(), '删除');
    await page.context().close();
  });

  test('keyboard reordering on the grip', async () => {
    const page = await open();
    await page.evaluate(() => document.addEventListener('keydown', (e) => { window.__prevented = e.defaultPrevented; }));
    const grip = (i) => page.locator('.game').nth(i).locator('.grip');
    await grip(0).focus();
    await page.keyboard.press('ArrowUp');
    assert.equal(await page.evaluate(() => window.__prevented), false);
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.evaluate(() => window.__prevented), true);
    assert.deepEqual(await gameNames(page), ['无畏契约', 'LOL', 'Apex']);
    assert.equal(await page.evaluate(() => document.activeElement === document.querySelectorAll('.grip')[1]), true);
    assert.equal(await grip(1).getAttribute('aria-label'), '调整 LOL 的顺序：第 2 个，共 3 个，用上下方向键移动');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.evaluate(() => window.__prevented), false);
    assert.deepEqual(await gameNames(page), ['无畏契约', 'Apex', 'LOL']);
    await page.clock.runFor(300);
    await settle(page);
    assert.deepEqual((await savedConfigs(page)).map((c) => c.games.map((g) => g.name)), [['无畏契约', 'Apex', 'LOL']]);
    await page.context().close();
  });

  test('dragging a grip onto rows', async () => {
    const page = await open();
    const row = (i) => page.locator('.game').nth(i);
    const lowerHalf = async (i) => {
      const box = await row(i).boundingBox();
      return { x: 40, y: box.height - 4 };
    };
    const upperHalf = { x: 40, y: 4 };
    // Onto its own halves and the neighbours' near halves: nothing moves.
    await row(1).locator('.grip').dragTo(row(1), { targetPosition: upperHalf });
    await row(1).locator('.grip').dragTo(row(0), { targetPosition: await lowerHalf(0) });
    await row(1).locator('.grip').dragTo(row(2), { targetPosition: upperHalf });
    assert.deepEqual(await gameNames(page), ['LOL', '无畏契约', 'Apex']);
    await page.clock.runFor(300);
    await settle(page);
    assert.equal((await calls(page, 'set_config')).length, 0);
    // The first game below the last one.
    await row(0).locator('.grip').dragTo(row(2), { targetPosition: await lowerHalf(2) });
    assert.deepEqual(await gameNames(page), ['无畏契约', 'Apex', 'LOL']);
    // The last game above the first one.
    await row(2).locator('.grip').dragTo(row(0), { targetPosition: upperHalf });
    assert.deepEqual(await gameNames(page), ['LOL', '无畏契约', 'Apex']);
    assert.equal(await page.locator('.game.drop-before, .game.drop-after').count(), 0);
    await page.context().close();
  });

  test('adding a running program', async () => {
    const page = await open({
      windows: [
        { exe: 'Game.EXE', title: '一个游戏' },
        { exe: 'league of legends.exe', title: 'League' },
      ],
    });
    await page.locator('#add-toggle').click();
    assert.equal(await page.locator('#add-toggle').getAttribute('aria-expanded'), 'true');
    await settle(page);
    assert.equal(await page.locator('#running .pick').count(), 2);
    await page.locator('#running .pick').nth(0).click();
    assert.equal(await text(page, '#toast'), '已添加 Game.EXE，可以在上面改名');
    assert.deepEqual(await gameNames(page), ['LOL', '无畏契约', 'Apex', 'Game']);
    await page.locator('#running .pick').nth(1).click();
    assert.equal(await text(page, '#toast'), 'league of legends.exe 已经在「LOL」里了');
    await page.locator('#running .pick').nth(0).click();
    assert.equal(await text(page, '#toast'), 'Game.EXE 已经在「Game」里了');
    await page.clock.runFor(300);
    await settle(page);
    const saved = await savedConfigs(page);
    assert.equal(saved.length, 1);
    assert.deepEqual(saved[0].games[3], { name: 'Game', exes: ['Game.EXE'], enabled: true, scope: null });
    await page.locator('#add-toggle').click();
    assert.equal(await page.locator('#add-panel').getAttribute('class'), 'collapse');
    assert.equal((await calls(page, 'list_windows')).length, 1);
    await page.context().close();
  });

  test('export disables its button while it runs', async () => {
    const page = await open();
    await page.evaluate(() => { window.__stub.deferred.export_logs = true; });
    await page.locator('#export-logs').click();
    assert.equal(await page.locator('#export-logs').isDisabled(), true);
    await page.evaluate(() => window.__stub.settle('export_logs', { value: '/home/u/Desktop/x.zip' }));
    await settle(page);
    assert.equal(await text(page, '#toast'), '已导出：/home/u/Desktop/x.zip');
    assert.equal(await page.locator('#export-logs').isDisabled(), false);
    await page.locator('#export-logs').click();
    await page.evaluate(() => window.__stub.settle('export_logs', { error: '导出失败：磁盘满了' }));
    await settle(page);
    assert.equal(await text(page, '#toast'), '导出失败：磁盘满了');
    await page.context().close();
  });

  test('recording banner follows the status events', async () => {
    const page = await open({ status: { kind: 'game', game: 'LOL' } });
    const banner = page.locator('#rec-banner');
    assert.equal(await banner.textContent(), '正在录制游戏 LOL，修改将从下一次录制生效');
    assert.equal(await banner.isVisible(), true);
    await page.evaluate(() => window.__stub.emit('recording_status', { kind: 'waiting_choice', game: 'Apex' }));
    assert.equal(await banner.textContent(), '已暂停，等待选择（Apex 已退出），暂停期间不会录制；修改将从下一次录制生效');
    await page.evaluate(() => window.__stub.emit('recording_status', { kind: 'desktop', from_game: 'Apex', monitor_name: 'HDMI-1' }));
    assert.equal(await banner.textContent(), '正在录制桌面（Apex 所在屏幕），切入已启用游戏后自动接力；修改将从下一次录制生效');
    await page.evaluate(() => window.__stub.emit('recording_status', { kind: 'idle' }));
    assert.equal(await banner.isVisible(), false);
    assert.equal(await banner.textContent(), '');
    await page.context().close();
  });
});

describe('save folder', { concurrency: 4 }, () => {
  test('a missing folder at start offers to create it now', async () => {
    const page = await open({ dirs: { '/home/u/Videos/Ravlo': { exists: false, free_gb: 42.25, error: null } } });
    assert.equal(await text(page, '#dir-status'), '这个文件夹还不存在，第一次录制时会自动新建 · 现在新建');
    await page.locator('#dir-status .link').click();
    await settle(page);
    assert.deepEqual((await calls(page, 'make_dir')).map((c) => c.args.path), ['/home/u/Videos/Ravlo']);
    assert.equal(await text(page, '#dir-status'), '正在使用 · 所在磁盘剩余 42.3 GB');
    await page.clock.runFor(300);
    await settle(page);
    assert.equal((await calls(page, 'set_config')).length, 0);
    await page.context().close();
  });

  test('a typed missing folder is applied only after creating it', async () => {
    const page = await open({ dirs: { '/data/新': { exists: false, free_gb: 4.96, error: null } } });
    await page.locator('#dir').fill('  /data/新\u3000');
    assert.equal(await text(page, '#dir-status'), '按回车或点别处应用');
    await page.locator('#dir').press('Enter');
    await settle(page);
    assert.deepEqual((await calls(page, 'check_dir')).map((c) => c.args.path), ['/home/u/Videos/Ravlo', '/data/新']);
    assert.equal(await text(page, '#dir-status'), '这个文件夹还不存在，没有应用 · 新建并使用');
    await page.clock.runFor(300);
    await settle(page);
    assert.equal((await calls(page, 'set_config')).length, 0);
    await page.locator('#dir-status .link').click();
    await settle(page);
    assert.equal(await text(page, '#dir-status'), '已应用 · 所在磁盘剩余 5.0 GB，不足 5 GB，游戏开始时不会录制');
    assert.equal(await page.locator('#dir').inputValue(), '/data/新');
    await page.clock.runFor(300);
    await settle(page);
    assert.equal((await savedConfigs(page))[0].out_dir, '/data/新');
    await page.context().close();
  });

  test('a refused folder puts the one in use back', async () => {
    const refusal = '请填写完整路径，比如 /home/你的用户名/Videos/Ravlo';
    const page = await open({ dirs: { Videos: { exists: true, free_gb: 0, error: refusal } } });
    await page.locator('#dir').fill('Videos');
    await page.locator('#dir').press('Enter');
    await settle(page);
    assert.equal(await text(page, '#dir-status'), `不能用：${refusal}（你填的是 Videos），仍保存到原来的目录`);
    assert.equal(await page.locator('#dir').inputValue(), '/home/u/Videos/Ravlo');
    await page.clock.runFor(300);
    await settle(page);
    assert.equal((await calls(page, 'set_config')).length, 0);
    await page.context().close();
  });

  test('committing the folder in use shows it without saving; large space has no decimals', async () => {
    const page = await open({ dirs: { '/home/u/Videos/Ravlo': { exists: true, free_gb: 123.4, error: null } } });
    await page.locator('#dir').fill('/home/u/Videos/Ravlo ');
    await page.locator('#dir').press('Enter');
    await settle(page);
    assert.equal(await text(page, '#dir-status'), '正在使用 · 所在磁盘剩余 123 GB');
    await page.clock.runFor(300);
    await settle(page);
    assert.equal((await calls(page, 'set_config')).length, 0);
    await page.context().close();
  });

  test('a failed make_dir shows its text alone and puts the folder in use back', async () => {
    const page = await open({
      makeDirError: '新建失败：No such file or directory',
      dirs: { '/proc/录像': { exists: false, free_gb: 1, error: null } },
    });
    await page.locator('#dir').fill('/proc/录像');
    await page.locator('#dir').press('Enter');
    await settle(page);
    await page.locator('#dir-status .link').click();
    await settle(page);
    assert.equal(await text(page, '#dir-status'), '新建失败：No such file or directory');
    assert.equal(await page.locator('#dir').inputValue(), '/home/u/Videos/Ravlo');
    await page.clock.runFor(300);
    await settle(page);
    assert.equal((await calls(page, 'set_config')).length, 0);
    await page.context().close();
  });

  test('the picker starts at the typed folder and applies the choice', async () => {
    const page = await open({ picked: '/mnt/games' });
    await page.locator('#pick-dir').click();
    await settle(page);
    assert.deepEqual((await calls(page, 'pick_dir')).map((c) => c.args), [{ current: '/home/u/Videos/Ravlo' }]);
    assert.equal(await text(page, '#dir-status'), '已应用 · 所在磁盘剩余 200 GB');
    assert.equal(await page.locator('#dir').inputValue(), '/mnt/games');
    await page.locator('#open-dir').click();
    assert.equal((await calls(page, 'open_folder')).length, 1);
    await settle(page);
    assert.equal(await page.locator('#toast').textContent(), '');
    await page.context().close();
  });

  // GLib's own Chinese text for a folder no program opens.
  const noFileManager = '没有可用的文件管理器：没有应用程序注册为处理此文件的';

  test('"打开" says so when no file manager can be started, in one line that covers no row', async () => {
    // The window's first size and its smallest, scrolled to the end (where
    // the first size shows the save folder and the export rows together).
    for (const [width, height] of [[760, 720], [640, 480]]) {
      const page = await open();
      await page.setViewportSize({ width, height });
      await page.evaluate((error) => { window.__stub.replies.open_folder = { error }; }, noFileManager);
      await page.locator('#scroll').evaluate((s) => { s.scrollTop = s.scrollHeight; });
      await page.locator('#open-dir').evaluate((button) => button.click());
      await settle(page);
      const what = `${width}×${height}`;
      assert.equal(await page.locator('#toast').textContent(), noFileManager, what);
      const layout = await page.evaluate(() => {
        const toast = document.getElementById('toast');
        const range = document.createRange();
        range.selectNodeContents(toast);
        const box = (r) => ({ left: r.left, top: r.top, right: r.right, bottom: r.bottom });
        const covered = [...document.querySelectorAll('.row, .field')]
          .map((row) => [row.textContent.trim().slice(0, 12), row.getBoundingClientRect()])
          .filter(([, r]) => {
            const t = toast.getBoundingClientRect();
            return r.height > 0 && r.left < t.right && t.left < r.right && r.top < t.bottom && t.top < r.bottom;
          })
          .map(([name]) => name);
        return { lines: range.getClientRects().length, toast: box(toast.getBoundingClientRect()), covered };
      });
      assert.equal(layout.lines, 1, `${what}: the text fits on one line: ${JSON.stringify(layout)}`);
      assert.ok(layout.toast.left >= 0 && layout.toast.right <= width && layout.toast.bottom <= height, what);
      assert.deepEqual(layout.covered, [], `${what}: rows under the toast`);
      fs.mkdirSync(outDir, { recursive: true });
      await page.screenshot({ path: path.join(outDir, `settings-open-folder-${width}x${height}.png`) });
      assert.deepEqual(await pageErrors(page), []);
      await page.context().close();
    }
  });

  test('Enter in the unedited field applies its text', async () => {
    const page = await open({ dirs: { '/home/u/Videos/Ravlo': { exists: false, free_gb: 77, error: null } } });
    assert.equal(await text(page, '#dir-status'), '这个文件夹还不存在，第一次录制时会自动新建 · 现在新建');
    // The folder appears meanwhile; Enter in the untouched field checks it again.
    await page.evaluate(() => { window.__stub.replies.check_dir = () => ({ exists: true, free_gb: 77, error: null }); });
    await page.locator('#dir').focus();
    await page.locator('#dir').press('Enter');
    await settle(page);
    assert.deepEqual((await calls(page, 'check_dir')).map((c) => c.args.path),
      ['/home/u/Videos/Ravlo', '/home/u/Videos/Ravlo']);
    assert.equal(await text(page, '#dir-status'), '正在使用 · 所在磁盘剩余 77.0 GB');
    assert.notEqual(await page.evaluate(() => document.activeElement.id), 'dir');
    await page.clock.runFor(300);
    await settle(page);
    assert.equal((await calls(page, 'set_config')).length, 0);
    await page.context().close();
  });

  test('Enter while an input method composes does nothing', async () => {
    const page = await open();
    await page.locator('#dir').fill('/data/x');
    await page.locator('#dir').evaluate((input) => {
      input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', isComposing: true, bubbles: true }));
    });
    await settle(page);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'dir');
    assert.equal((await calls(page, 'check_dir')).length, 1);
    await page.context().close();
  });
});

test('feedback shows inside the window wherever the page is scrolled, and clears after 2.5 s', async () => {
  const cfg = baseConfig();
  for (let i = 1; i <= 30; i += 1) cfg.games.push({ name: `游戏 ${i}`, exes: [`game${i}.exe`], enabled: true, scope: null });
  const page = await open({ cfg });
  const toast = page.locator('#toast');
  const placement = () => toast.evaluate((t) => {
    const r = t.getBoundingClientRect();
    const style = getComputedStyle(t);
    return {
      top: r.top, bottom: r.bottom, left: r.left, right: r.right, width: innerWidth, height: innerHeight,
      shown: style.display !== 'none' && style.visibility !== 'hidden' && Number(style.opacity) > 0 && r.height > 0,
    };
  });
  const assertInView = async (what) => {
    const at = await placement();
    assert.ok(at.shown, `${what}: the toast is drawn`);
    assert.ok(at.top >= 0 && at.bottom <= at.height && at.left >= 0 && at.right <= at.width,
      `${what}: the toast lies inside the window: ${JSON.stringify(at)}`);
  };
  assert.ok(await page.locator('#scroll').evaluate((s) => s.scrollHeight > 3 * s.clientHeight), 'a long page');

  // A change at the very top of the page.
  assert.equal(await page.locator('#scroll').evaluate((s) => s.scrollTop), 0);
  await page.locator('.game').nth(0).locator('.switch').click();
  await page.clock.runFor(300);
  await settle(page);
  assert.equal(await toast.textContent(), '已保存');
  await assertInView('change at the top');
  fs.mkdirSync(outDir, { recursive: true });
  await page.screenshot({ path: path.join(outDir, 'settings-toast.png') });

  // The export at the bottom of the page, scrolled all the way down.
  await page.locator('#scroll').evaluate((s) => { s.scrollTop = s.scrollHeight; });
  await page.locator('#export-logs').click();
  await settle(page);
  assert.equal(await toast.textContent(), '已导出：/home/u/Desktop/Ravlo-logs-20250102-130405.zip');
  await assertInView('export at the bottom');

  // Scrolled half-way back up while the text is still there.
  await page.locator('#scroll').evaluate((s) => { s.scrollTop = s.scrollHeight / 2; });
  await assertInView('scrolled meanwhile');
  await page.clock.runFor(2499);
  await settle(page);
  assert.notEqual(await toast.textContent(), '');
  await page.clock.runFor(1);
  await settle(page);
  assert.equal(await toast.textContent(), '');
  assert.equal((await placement()).shown, false, 'an empty toast draws nothing over the page');
  assert.deepEqual(await pageErrors(page), []);
  await page.context().close();
});

test('hostile strings stay text', async () => {
  const cfg = baseConfig();
  cfg.games[0].name = HOSTILE;
  cfg.games[0].exes = [HOSTILE + '.exe'];
  const page = await open({
    cfg,
    status: { kind: 'game', game: HOSTILE },
    windows: [{ exe: HOSTILE, title: HOSTILE }],
    mics: [[HOSTILE, HOSTILE]],
  });
  await page.locator('#add-toggle').click();
  await settle(page);
  await page.locator('#running .pick').click();
  await page.clock.runFor(3000);
  await settle(page);
  assert.equal(await page.locator('img').count(), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.locator('.game').nth(0).locator('.inline-edit').inputValue(), HOSTILE);
  assert.equal(await page.locator('.game').nth(0).locator('.exes span').textContent(), HOSTILE + '.exe');
  assert.equal(await page.locator('#rec-banner').textContent(), `正在录制游戏 ${HOSTILE}，修改将从下一次录制生效`);
  assert.equal(await page.locator('#running .pick .meta').textContent(), HOSTILE);
  assert.equal(await page.locator('#mic-dev option').nth(1).textContent(), HOSTILE);
  assert.deepEqual(await pageErrors(page), []);
  await page.context().close();
});

test('screenshot', async () => {
  const page = await open({
    status: { kind: 'game', game: 'LOL' },
    windows: [{ exe: 'Game.exe', title: '一个很长很长的窗口标题，用来看看省略号是不是正常地出现在右边的位置上' }],
  });
  await page.locator('#add-toggle').click();
  await page.clock.runFor(400);
  await settle(page);
  fs.mkdirSync(outDir, { recursive: true });
  await page.screenshot({ path: path.join(outDir, 'settings.png'), fullPage: false });
  await page.locator('#scroll').evaluate((s) => { s.scrollTop = 600; });
  await settle(page);
  assert.match(await page.locator('#titlebar').getAttribute('class'), /scrolled/);
  await page.screenshot({ path: path.join(outDir, 'settings-scrolled.png') });
  await page.locator('#scroll').evaluate((s) => { s.scrollTop = 0; });
  await settle(page);
  assert.equal(await page.locator('#titlebar').getAttribute('class'), 'titlebar');
  assert.deepEqual(await pageErrors(page), []);
  await page.context().close();
});
