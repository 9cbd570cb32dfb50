// The save window page in Chromium against a stub of the shell.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  startServer, launch, openPage, calls, pageErrors, waitFor, settle, HOSTILE, outDir, decodePng,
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

const choice = (extra = {}) => ({
  session_id: 3,
  choice_id: 7,
  first_game: 'LOL',
  last_game: 'LOL',
  default_name: 'LOL_2025-01-02 13-04-05',
  out_dir: '/home/u/Videos/Ravlo//',
  monitor_name: 'HDMI-1',
  ...extra,
});

// Runs inside the page: get_save_state answers the queued states in turn
// (the last one repeats). Commands named in `defer` wait for the test.
function setupSave(d) {
  const s = window.__stub;
  const states = d.states.slice();
  s.replies.get_save_state = () => (states.length > 1 ? states.shift() : states[0]);
  s.replies.reveal_save = () => { s.visible = true; return null; };
  s.replies.resolve_choice = d.choiceReply === undefined ? 'ended' : d.choiceReply;
  s.replies.resolve_pending = d.pendingReply === undefined ? '/x.mp4' : d.pendingReply;
  s.pushState = (state) => states.push(state);
  for (const command of d.defer || []) s.deferred[command] = true;
}

// The page's animation frames run on the test's clock: a frame is drawn only
// when the test moves the clock on.
async function drawFrame(page) {
  await page.clock.runFor(50);
  await settle(page);
}

// Opens the page and lets it draw what it loaded.
async function open(data, file = 'save.html') {
  const page = await openPage(chrome.browser, base, file, setupSave, data);
  await waitFor(page, () => window.__stub.visible || window.__stub.closed);
  await settle(page);
  await drawFrame(page);
  return page;
}

const text = (page, selector) => page.locator(selector).textContent();

describe('load', { concurrency: 4 }, () => {
  test('nothing to do closes the window without showing it', async () => {
    const page = await open({ states: [{ active: null, pending: [] }] });
    assert.equal(await page.evaluate(() => window.__stub.closed), true);
    assert.equal((await calls(page, 'reveal_save')).length, 0);
    assert.equal(await page.evaluate(() => window.__stub.visible), false);
    await page.context().close();
  });

  test('choice mode with pending recordings behind it', async () => {
    const page = await open({ states: [{ active: choice(), pending: ['/a.mp4', '/b.mp4'] }] });
    assert.equal(await text(page, '#heading'), '游戏已退出，要继续吗？');
    assert.equal(await page.locator('#continue').isVisible(), true);
    assert.equal(await page.locator('#win-close').getAttribute('aria-label'), '关闭并按默认名保存');
    assert.equal(await text(page, '#count'), '已暂停音画，等待期间不会录制。另有 2 段待命名录像保留在队列中。');
    assert.equal(await page.locator('#name').inputValue(), 'LOL_2025-01-02 13-04-05');
    assert.equal(await text(page, '#path'), '/home/u/Videos/Ravlo/LOL_2025-01-02 13-04-05.mp4');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'name');
    assert.equal(await page.evaluate(() => {
      const n = document.getElementById('name');
      return n.selectionStart === 0 && n.selectionEnd === n.value.length;
    }), true);
    await page.context().close();
  });

  test('choice mode alone; the path line follows typing and names the first game', async () => {
    const page = await open({ states: [{ active: choice({ last_game: 'Apex' }), pending: [] }] });
    assert.equal(await text(page, '#count'), '已暂停音画，等待期间不会录制。继续录制会记录 Apex 所在屏幕，切到已启用游戏时自动接力。');
    await page.locator('#name').fill('  精彩 ');
    assert.equal(await text(page, '#path'), '/home/u/Videos/Ravlo/精彩.mp4 · 沿用首款游戏 LOL 命名');
    await page.locator('#name').fill('   ');
    assert.equal(await text(page, '#path'), '/home/u/Videos/Ravlo/LOL_2025-01-02 13-04-05.mp4 · 沿用首款游戏 LOL 命名');
    await page.context().close();
  });

  test('each build joins the folder and the name with its own separator', async () => {
    for (const [file, outDirText, expected] of [
      ['linux/save.html', '/home/u/Videos/Ravlo//', '/home/u/Videos/Ravlo/精彩.mp4'],
      ['windows/save.html', 'D:\\录像\\Ravlo\\/', 'D:\\录像\\Ravlo\\精彩.mp4'],
      ['windows/save.html', 'D:\\', 'D:\\精彩.mp4'],
    ]) {
      const page = await open({ states: [{ active: choice({ out_dir: outDirText }), pending: [] }] }, file);
      await page.locator('#name').fill('精彩');
      assert.equal(await text(page, '#path'), expected, file);
      await page.context().close();
    }
  });

  test('pending mode', async () => {
    for (const [pending, count] of [
      [['/v/one.MP4'], '已经按默认名存好了，不处理也不会丢。'],
      [['/v/one.Mp4', '/v/two.mp4', '/v/three.mp4'], '还有 2 段等着处理'],
    ]) {
      const page = await open({ states: [{ active: null, pending }] });
      assert.equal(await text(page, '#heading'), '录完了，留下吗？');
      assert.equal(await page.locator('#continue').isVisible(), false);
      assert.equal(await page.locator('#win-close').getAttribute('aria-label'), '稍后处理');
      assert.equal(await page.locator('#name').inputValue(), 'one');
      assert.equal(await page.locator('#name').getAttribute('placeholder'), 'one');
      assert.equal(await text(page, '#path'), pending[0]);
      assert.equal(await text(page, '#count'), count);
      await page.locator('#name').fill('x');
      assert.equal(await text(page, '#path'), pending[0]);
      await page.context().close();
    }
  });
});

describe('choice', { concurrency: 4 }, () => {
  test('save sends the trimmed name, or the placeholder when blank, then loads', async () => {
    const page = await open({
      states: [{ active: choice(), pending: [] }, { active: choice(), pending: [] }, { active: null, pending: [] }],
    });
    await page.locator('#name').fill('  好局  ');
    await page.locator('#save').click();
    await settle(page);
    await page.locator('#name').fill(' ');
    await page.locator('#name').press('Enter');
    await settle(page);
    assert.deepEqual((await calls(page, 'resolve_choice')).map((c) => c.args), [
      { sessionId: 3, choiceId: 7, action: 'save', name: '好局' },
      { sessionId: 3, choiceId: 7, action: 'save', name: 'LOL_2025-01-02 13-04-05' },
    ]);
    assert.equal(await page.evaluate(() => window.__stub.closed), true);
    await page.context().close();
  });

  test('after "continued" the page keeps its content, enabled', async () => {
    const page = await open({ states: [{ active: choice(), pending: [] }], choiceReply: 'continued' });
    await page.locator('#name').fill('留着');
    await page.locator('#continue').click();
    await settle(page);
    assert.deepEqual((await calls(page, 'resolve_choice')).map((c) => c.args),
      [{ sessionId: 3, choiceId: 7, action: 'continue', name: null }]);
    assert.equal((await calls(page, 'get_save_state')).length, 1);
    assert.equal(await page.locator('#name').inputValue(), '留着');
    assert.equal(await page.locator('#save').isDisabled(), false);
    await page.context().close();
  });

  test('discard arms without a time limit and any load disarms it', async () => {
    const page = await open({ states: [{ active: choice(), pending: [] }] });
    await page.locator('#discard').click();
    assert.equal(await text(page, '#discard'), '确认移到回收站');
    await page.clock.runFor(60000);
    assert.equal(await text(page, '#discard'), '确认移到回收站');
    await page.evaluate(() => window.__stub.emit('refresh', null));
    await settle(page);
    assert.equal(await text(page, '#discard'), '不保存');
    assert.equal((await calls(page, 'resolve_choice')).length, 0);
    await page.locator('#discard').click();
    await page.locator('#discard').click();
    await settle(page);
    assert.deepEqual((await calls(page, 'resolve_choice')).map((c) => c.args.action), ['discard']);
    await page.context().close();
  });

  test('busy: controls disabled, refresh and discard ignored; a failure shows its text and reloads', async () => {
    const page = await open({ states: [{ active: choice(), pending: [] }] });
    await page.evaluate(() => { window.__stub.deferred.resolve_choice = true; });
    await page.locator('#save').click();
    for (const id of ['save', 'continue', 'discard', 'name']) {
      assert.equal(await page.locator('#' + id).isDisabled(), true, id);
    }
    await page.evaluate(() => window.__stub.emit('refresh', null));
    await page.evaluate(() => document.getElementById('discard').click());
    await settle(page);
    assert.equal((await calls(page, 'get_save_state')).length, 1);
    assert.equal(await text(page, '#discard'), '不保存');
    await page.evaluate(() => window.__stub.settle('resolve_choice', { error: '等待录制线程处理超时' }));
    await settle(page);
    assert.equal(await text(page, '#toast'), '等待录制线程处理超时');
    assert.equal((await calls(page, 'get_save_state')).length, 2);
    assert.equal(await page.locator('#save').isDisabled(), false);
    await page.context().close();
  });

  test('the close button closes the window', async () => {
    const page = await open({ states: [{ active: choice(), pending: [] }] });
    await page.locator('#win-close').click();
    await settle(page);
    assert.equal(await page.evaluate(() => window.__stub.closed), true);
    assert.deepEqual(await pageErrors(page), []);
    await page.context().close();
  });
});

describe('pending', { concurrency: 4 }, () => {
  test('save and discard go through resolve_pending, then the next one is offered', async () => {
    const page = await open({
      states: [
        { active: null, pending: ['/v/a.mp4', '/v/b.mp4'] },
        { active: null, pending: ['/v/b.mp4'] },
        { active: null, pending: [] },
      ],
    });
    await page.locator('#name').fill('');
    await page.locator('#save').click();
    await settle(page);
    assert.equal(await page.locator('#name').inputValue(), 'b');
    await drawFrame(page);
    await page.locator('#discard').click();
    await page.locator('#discard').click();
    await settle(page);
    assert.deepEqual((await calls(page, 'resolve_pending')).map((c) => c.args), [
      { path: '/v/a.mp4', name: 'a' },
      { path: '/v/b.mp4', name: null },
    ]);
    assert.equal(await page.evaluate(() => window.__stub.closed), true);
    await page.context().close();
  });

  test('a failed resolve keeps the recording on offer and discard armed', async () => {
    const page = await open({ states: [{ active: null, pending: ['/v/a.mp4'] }], pendingReply: { error: '移到回收站失败' } });
    await page.locator('#discard').click();
    await page.locator('#discard').click();
    await settle(page);
    assert.equal(await text(page, '#toast'), '移到回收站失败');
    assert.equal(await text(page, '#discard'), '确认移到回收站');
    assert.equal((await calls(page, 'get_save_state')).length, 1);
    assert.equal(await page.locator('#save').isDisabled(), false);
    await page.context().close();
  });

  test('Enter while an input method composes submits nothing', async () => {
    const page = await open({ states: [{ active: null, pending: ['/v/a.mp4'] }] });
    await page.locator('#name').evaluate((input) => {
      input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', isComposing: true, bubbles: true }));
      input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', keyCode: 229, bubbles: true }));
    });
    await settle(page);
    assert.equal((await calls(page, 'resolve_pending')).length, 0);
    await page.context().close();
  });
});

// Save and discard act on the item the window has drawn, never on one that
// has arrived but is not on the screen yet.
describe('acting on what is drawn', { concurrency: 4 }, () => {
  const resolveCalls = async (page) => [...await calls(page, 'resolve_choice'), ...await calls(page, 'resolve_pending')]
    .map((c) => c.args);
  const act = async (page, how) => {
    if (how === 'Enter') await page.locator('#name').press('Enter');
    else await page.locator('#' + how).evaluate((button) => { button.click(); button.click(); });
    await settle(page);
  };
  const cases = [
    ['save a choice', { active: choice(), pending: [] }, 'Enter',
      { sessionId: 3, choiceId: 7, action: 'save', name: 'LOL_2025-01-02 13-04-05' }],
    ['continue a choice', { active: choice(), pending: [] }, 'continue',
      { sessionId: 3, choiceId: 7, action: 'continue', name: null }],
    ['discard a choice', { active: choice(), pending: [] }, 'discard',
      { sessionId: 3, choiceId: 7, action: 'discard', name: null }],
    ['save a pending recording', { active: null, pending: ['/v/a.mp4', '/v/b.mp4'] }, 'Enter',
      { path: '/v/a.mp4', name: 'a' }],
    ['discard a pending recording', { active: null, pending: ['/v/a.mp4'] }, 'discard', { path: '/v/a.mp4', name: null }],
  ];

  test('before the first frame is drawn nothing is acted on', async () => {
    for (const [what, state, how, sent] of cases) {
      const page = await openPage(chrome.browser, base, 'save.html', setupSave, { states: [state] });
      await waitFor(page, () => window.__stub.visible);
      await settle(page);
      await act(page, how);
      assert.deepEqual(await resolveCalls(page), [], what);
      await drawFrame(page);
      await act(page, how);
      assert.deepEqual(await resolveCalls(page), [sent], what);
      await page.context().close();
    }
  });

  test('after a refresh brings another item, nothing is acted on until it is drawn', async () => {
    const refreshes = [
      ['a choice, then a pending recording', { active: choice(), pending: [] }, { active: null, pending: ['/v/b.mp4'] },
        { path: '/v/b.mp4', name: 'b' }],
      ['a pending recording, then another', { active: null, pending: ['/v/a.mp4'] }, { active: null, pending: ['/v/b.mp4'] },
        { path: '/v/b.mp4', name: 'b' }],
      ['a pending recording, then a choice', { active: null, pending: ['/v/a.mp4'] }, { active: choice(), pending: ['/v/a.mp4'] },
        { sessionId: 3, choiceId: 7, action: 'save', name: 'LOL_2025-01-02 13-04-05' }],
    ];
    for (const [what, first, again, sent] of refreshes) {
      const page = await open({ states: [first, again] });
      await page.evaluate(() => window.__stub.emit('refresh', null));
      await settle(page);
      await act(page, 'Enter');
      assert.deepEqual(await resolveCalls(page), [], what);
      await drawFrame(page);
      await act(page, 'Enter');
      assert.deepEqual(await resolveCalls(page), [sent], what);
      await page.context().close();
    }
  });
});

// What the user types is never overwritten: not by data that arrives after
// the window showed, and not by a refresh that finds the same item on offer.
describe('typing', { concurrency: 4 }, () => {
  const caret = (page) => page.locator('#name').evaluate((n) => [n.selectionStart, n.selectionEnd]);

  test('text typed before the data arrives is kept, caret and all', async () => {
    for (const state of [{ active: choice(), pending: [] }, { active: null, pending: ['/v/a.mp4'] }]) {
      const page = await openPage(chrome.browser, base, 'save.html', setupSave,
        { states: [state], defer: ['get_save_state'] });
      await waitFor(page, () => (window.__stub.waiting.get_save_state || []).length === 1);
      // Typed at the page, not into a field the test clicked: the name field
      // has the focus before any data came.
      await page.keyboard.type('window-scope');
      await page.evaluate((s) => window.__stub.settle('get_save_state', { value: s }), state);
      await waitFor(page, () => window.__stub.visible);
      await settle(page);
      await drawFrame(page);
      const stem = state.active ? state.active.default_name : 'a';
      assert.equal(await page.locator('#name').inputValue(), 'window-scope');
      assert.equal(await page.locator('#name').getAttribute('placeholder'), stem);
      assert.deepEqual(await caret(page), [12, 12]);
      await page.keyboard.type('-black');
      assert.equal(await page.locator('#name').inputValue(), 'window-scope-black');
      await page.keyboard.press('Enter');
      await settle(page);
      const sent = state.active ? await calls(page, 'resolve_choice') : await calls(page, 'resolve_pending');
      assert.equal(sent[0].args.name, 'window-scope-black');
      await page.context().close();
    }
  });

  test('typing while the window is being revealed is not selected away', async () => {
    const page = await openPage(chrome.browser, base, 'save.html', setupSave,
      { states: [{ active: null, pending: ['/v/a.mp4'] }], defer: ['reveal_save'] });
    await waitFor(page, () => (window.__stub.waiting.reveal_save || []).length === 1);
    await page.locator('#name').fill('round');
    await page.evaluate(() => window.__stub.settle('reveal_save', { value: null }));
    await settle(page);
    await page.keyboard.type(' two');
    assert.equal(await page.locator('#name').inputValue(), 'round two');
    await page.context().close();
  });

  test('a refresh that finds the same item keeps the text and caret', async () => {
    const cases = [
      ['the same choice', { active: choice(), pending: [] }, { active: choice({ default_name: 'other' }), pending: ['/v/z.mp4'] }],
      ['the same pending recording', { active: null, pending: ['/v/a.mp4'] }, { active: null, pending: ['/v/a.mp4', '/v/b.mp4'] }],
    ];
    for (const [what, first, again] of cases) {
      const page = await open({ states: [first, again] });
      await page.locator('#name').fill('my name here');
      await page.locator('#name').evaluate((n) => n.setSelectionRange(3, 7));
      await page.evaluate(() => window.__stub.emit('refresh', null));
      await settle(page);
      assert.equal((await calls(page, 'get_save_state')).length, 2, what);
      assert.equal(await page.locator('#name').inputValue(), 'my name here', what);
      assert.deepEqual(await caret(page), [3, 7], what);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'name', what);
      await page.context().close();
    }
  });

  test('a refresh that finds another item offers that item selected', async () => {
    const cases = [
      ['another choice', { active: choice(), pending: [] }, { active: choice({ choice_id: 8, default_name: 'next' }), pending: [] }, 'next'],
      ['another session', { active: choice(), pending: [] }, { active: choice({ session_id: 4, default_name: 'next' }), pending: [] }, 'next'],
      ['another recording', { active: null, pending: ['/v/a.mp4'] }, { active: null, pending: ['/v/b.mp4', '/v/a.mp4'] }, 'b'],
      ['a choice before the recording', { active: null, pending: ['/v/a.mp4'] }, { active: choice({ default_name: 'next' }), pending: ['/v/a.mp4'] }, 'next'],
    ];
    for (const [what, first, again, offered] of cases) {
      const page = await open({ states: [first, again] });
      await page.locator('#name').fill('typed for the first');
      await page.evaluate(() => window.__stub.emit('refresh', null));
      await settle(page);
      assert.equal(await page.locator('#name').inputValue(), offered, what);
      assert.deepEqual(await caret(page), [0, offered.length], what);
      await page.context().close();
    }
  });
});

// Where a focus ring drawn by `outline` lies: the middle of each of its sides.
function ringSides(page, selector) {
  return page.locator(selector).evaluate((element) => {
    const r = element.getBoundingClientRect();
    const style = getComputedStyle(element);
    const away = parseFloat(style.outlineOffset) + parseFloat(style.outlineWidth) / 2;
    const midX = (r.left + r.right) / 2;
    const midY = (r.top + r.bottom) / 2;
    return {
      left: [r.left - away, midY], right: [r.right + away - 1, midY],
      top: [midX, r.top - away], bottom: [midX, r.bottom + away - 1],
    };
  });
}

const bright = ([r, g, b]) => r > 200 && g > 200 && b > 200;
const dark = ([r, g, b]) => r < 100 && g < 100 && b < 100;
// The pixels across a ring's side, 2 px either way (rings snap to whole pixels).
const across = (shot, side, [x, y]) => [-2, -1, 0, 1, 2].map((d) => (
  side === 'left' || side === 'right' ? shot.at(x + d, y) : shot.at(x, y + d)));

describe('keyboard focus', { concurrency: 2 }, () => {
  // WebKitGTK draws overlay scroll bars and reserves no gutter; the rings
  // must be whole with and without one.
  for (const gutter of ['reserved', 'none']) {
    test(`each control shows its focus whole (scroll bar gutter ${gutter})`, async () => {
      const page = await open({ states: [{ active: choice(), pending: [] }] });
      await page.setViewportSize({ width: 480, height: 410 });
      if (gutter === 'none') {
        await page.evaluate(() => {
          for (const id of ['titlebar', 'scroll']) document.getElementById(id).style.scrollbarGutter = 'auto';
        });
      }
      await settle(page);
      const rings = {};
      const visit = async (key, button) => {
        await page.keyboard.press(key);
        assert.equal(await page.evaluate(() => `#${document.activeElement.id}`), button);
        const style = await page.locator(button).evaluate((e) => {
          const s = getComputedStyle(e);
          return [s.outlineStyle, s.outlineWidth, s.outlineColor];
        });
        assert.deepEqual(style, ['solid', '2px', 'rgb(255, 255, 255)'], button);
        rings[button] = await ringSides(page, button);
        const shot = decodePng(await page.screenshot());
        for (const [side, point] of Object.entries(rings[button])) {
          assert.ok(across(shot, side, point).some(bright), `${button} ${side}: the ring is drawn at ${point}`);
        }
      };
      // The name field has the focus after loading.
      assert.equal(await page.evaluate(() => document.activeElement.id), 'name');
      for (const button of ['#discard', '#continue', '#save']) await visit('Tab', button);
      for (let i = 0; i < 3; i += 1) await page.keyboard.press('Shift+Tab');
      await visit('Shift+Tab', '#win-close');
      fs.mkdirSync(outDir, { recursive: true });
      await page.screenshot({ path: path.join(outDir, `save-focus-close-gutter-${gutter}.png`) });

      // Back in the name field: its border shows the focus, and no button has a ring.
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'name');
      // The border's colour changes over a short transition.
      await waitFor(page, () => getComputedStyle(document.getElementById('name')).borderTopColor === 'rgb(255, 255, 255)');
      const shot = decodePng(await page.screenshot());
      const field = await page.locator('#name').boundingBox();
      assert.ok(bright(shot.at(field.x, field.y + field.height / 2)), 'the focused name field has a bright border');
      for (const [button, sides] of Object.entries(rings)) {
        for (const [side, point] of Object.entries(sides)) {
          assert.ok(across(shot, side, point).every(dark), `${button} ${side}: no ring without focus`);
        }
      }
      assert.deepEqual(await pageErrors(page), []);
      await page.context().close();
    });
  }
});

test('hostile strings stay text', async () => {
  const page = await open({
    states: [{ active: choice({ first_game: HOSTILE, last_game: 'x', default_name: HOSTILE, out_dir: HOSTILE }), pending: [] }],
  });
  assert.equal(await page.locator('#name').inputValue(), HOSTILE);
  assert.equal(await text(page, '#path'), `${HOSTILE}/${HOSTILE}.mp4 · 沿用首款游戏 ${HOSTILE} 命名`);
  await page.context().close();

  const pending = await open({ states: [{ active: null, pending: [`/v/${HOSTILE}.mp4`] }] });
  assert.equal(await text(pending, '#path'), `/v/${HOSTILE}.mp4`);
  assert.equal(await pending.locator('img').count(), 0);
  assert.equal(await pending.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(await pageErrors(pending), []);
  await pending.context().close();
});

test('screenshot', async () => {
  const page = await openPage(chrome.browser, base, 'save.html', setupSave,
    { states: [{ active: choice({ last_game: '无畏契约' }), pending: ['/v/a.mp4'] }] });
  await page.setViewportSize({ width: 460, height: 300 });
  await waitFor(page, () => window.__stub.visible);
  await settle(page);
  fs.mkdirSync(outDir, { recursive: true });
  await page.screenshot({ path: path.join(outDir, 'save-choice.png') });
  await page.locator('#discard').click();
  await page.screenshot({ path: path.join(outDir, 'save-armed.png') });
  assert.deepEqual(await pageErrors(page), []);
  await page.context().close();
});
