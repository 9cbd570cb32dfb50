// The save window: settles the waiting save choice first, then each pending
// recording, and closes itself when nothing is left.
'use strict';

(function () {
  const page = window.ravloPage;
  const $ = (id) => document.getElementById(id);

  let active = null;
  let busy = false;
  // The item the name field was last written for, and a count of the user's
  // edits: a load that finds the same item, or text typed before any data
  // arrived (the window may show first), leaves the field as the user has it.
  let fieldItem = null;
  let edits = 0;
  // The item on the screen: set once a frame showing it has been drawn. Save
  // and discard act on it alone, never on data that has arrived but has not
  // been seen (the window may not be drawn yet, or may have stopped drawing).
  let shown = null;
  let fills = 0;

  function errorText(err) {
    if (typeof err === 'string') return err;
    if (err && typeof err.message === 'string') return err.message;
    return String(err);
  }

  function setBusy(on) {
    busy = on;
    for (const id of ['save', 'continue', 'discard', 'name']) $(id).disabled = on;
  }

  function disarm() {
    $('discard').classList.remove('arm');
    $('discard').textContent = '不保存';
  }

  function typedName() {
    const name = $('name');
    const trimmed = name.value.trim();
    return trimmed !== '' ? trimmed : name.placeholder;
  }

  function writeChoicePath() {
    if (!active) return;
    const trimmed = $('name').value.trim();
    const stem = trimmed !== '' ? trimmed : active.default_name;
    const folder = String(active.out_dir).replace(/[\\/]+$/, '');
    let line = `${folder}${window.ravloPlatform.pathSeparator}${stem}.mp4`;
    if (active.first_game !== active.last_game) line += ` · 沿用首款游戏 ${active.first_game} 命名`;
    $('path').textContent = line;
  }

  function fileStem(path) {
    const fileName = path.split(/[\\/]/).pop();
    return fileName.replace(/\.mp4$/i, '');
  }

  // Resolves once the browser has drawn a frame of the page as it is now.
  function nextFrameDrawn() {
    return new Promise((resolve) => {
      requestAnimationFrame(() => setTimeout(resolve, 0));
    });
  }

  // Called as the page's content is replaced by `item`'s; the item counts as
  // shown when a frame of it is drawn, unless another fill came first.
  function showWhenDrawn(item) {
    fills += 1;
    const fill = fills;
    if (shown && shown.key !== item.key) shown = null;
    nextFrameDrawn().then(() => {
      if (fill === fills) shown = item;
    });
  }

  function showNothing() {
    fills += 1;
    shown = null;
  }

  function itemKey(state, pending) {
    if (state.active) return JSON.stringify(['choice', state.active.session_id, state.active.choice_id]);
    return JSON.stringify(['pending', pending[0]]);
  }

  // Puts `text` into the name field for the item `key`, unless the field
  // already holds the user's text for it. True when the field was written.
  function offerName(key, text) {
    const name = $('name');
    name.placeholder = text;
    const typedFirst = fieldItem === null && edits > 0;
    const sameItem = key === fieldItem;
    fieldItem = key;
    if (sameItem || typedFirst) return false;
    name.value = text;
    return true;
  }

  // A freshly written field is selected whole, so typing replaces it; text
  // the user has touched keeps its caret.
  function focusName(selectAll) {
    const name = $('name');
    if (selectAll) {
      name.focus();
      name.select();
      return;
    }
    if (document.activeElement === name) return;
    const { selectionStart, selectionEnd, selectionDirection } = name;
    name.focus();
    name.setSelectionRange(selectionStart, selectionEnd, selectionDirection);
  }

  async function load(keepToast) {
    const state = await page.invoke('get_save_state');
    if (!keepToast) $('toast').textContent = '';
    disarm();
    setBusy(false);
    const pending = Array.isArray(state.pending) ? state.pending : [];

    if (state.active) {
      active = state.active;
      $('heading').textContent = '游戏已退出，要继续吗？';
      $('continue').hidden = false;
      $('win-close').setAttribute('aria-label', '关闭并按默认名保存');
      $('count').textContent = pending.length > 0
        ? `已暂停音画，等待期间不会录制。另有 ${pending.length} 段待命名录像保留在队列中。`
        : `已暂停音画，等待期间不会录制。继续录制会记录 ${active.last_game} 所在屏幕，切到已启用游戏时自动接力。`;
      const key = itemKey(state, pending);
      const written = offerName(key, active.default_name);
      const editsAtFill = edits;
      writeChoicePath();
      showWhenDrawn({ key, kind: 'choice', sessionId: active.session_id, choiceId: active.choice_id });
      await page.invoke('reveal_save');
      focusName(written && edits === editsAtFill);
      return;
    }

    active = null;
    if (pending.length === 0) {
      showNothing();
      await page.win.close();
      return;
    }
    const pendingPath = pending[0];
    $('heading').textContent = '录完了，留下吗？';
    $('continue').hidden = true;
    $('win-close').setAttribute('aria-label', '稍后处理');
    const key = itemKey(state, pending);
    const written = offerName(key, fileStem(pendingPath));
    const editsAtFill = edits;
    $('path').textContent = pendingPath;
    $('count').textContent = pending.length > 1
      ? `还有 ${pending.length - 1} 段等着处理`
      : '已经按默认名存好了，不处理也不会丢。';
    showWhenDrawn({ key, kind: 'pending', path: pendingPath });
    await page.invoke('reveal_save');
    focusName(written && edits === editsAtFill);
  }

  function reload(keepToast) {
    load(keepToast).catch(() => {});
  }

  async function submitChoice(item, action, name) {
    if (busy) return;
    const { sessionId, choiceId } = item;
    setBusy(true);
    $('toast').textContent = '';
    let reply;
    try {
      reply = await page.invoke('resolve_choice', { sessionId, choiceId, action, name });
    } catch (err) {
      setBusy(false);
      $('toast').textContent = errorText(err);
      reload(true);
      return;
    }
    setBusy(false);
    // After "continued" the program has hidden the window; keep what is shown.
    if (reply === 'continued') return;
    reload(false);
  }

  async function resolvePending(item, name) {
    if (busy) return;
    setBusy(true);
    $('toast').textContent = '';
    try {
      await page.invoke('resolve_pending', { path: item.path, name });
    } catch (err) {
      setBusy(false);
      $('toast').textContent = errorText(err);
      return;
    }
    setBusy(false);
    reload(false);
  }

  $('save').addEventListener('click', () => {
    if (!shown) return;
    const name = typedName();
    if (shown.kind === 'choice') submitChoice(shown, 'save', name);
    else resolvePending(shown, name);
  });

  $('continue').addEventListener('click', () => {
    if (shown && shown.kind === 'choice') submitChoice(shown, 'continue', null);
  });

  $('discard').addEventListener('click', () => {
    if (busy) return;
    const discard = $('discard');
    if (!discard.classList.contains('arm')) {
      discard.classList.add('arm');
      discard.textContent = '确认移到回收站';
      return;
    }
    if (!shown) return;
    if (shown.kind === 'choice') submitChoice(shown, 'discard', null);
    else resolvePending(shown, null);
  });

  $('name').addEventListener('input', () => {
    edits += 1;
    if (active) writeChoicePath();
  });
  $('name').addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' || event.isComposing || event.keyCode === 229) return;
    event.preventDefault();
    $('save').click();
  });

  page.listen('refresh', () => {
    if (!busy) reload(false);
  });
  // The window may be shown before the state arrives: keys typed from then
  // on go into the name field.
  $('name').focus();
  reload(false);
})();
