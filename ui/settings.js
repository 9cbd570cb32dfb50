// The settings page: edits one working copy of the settings and saves it whole,
// 300 ms after the last change. Every text from data goes in as textContent.
'use strict';

(function () {
  const page = window.ravloPage;
  const system = window.ravloPlatform;
  const SAVE_DELAY_MS = 300;
  const DISARM_MS = 3000;
  const TOAST_MS = 2500;
  const SVG_NS = 'http://www.w3.org/2000/svg';

  const GLOBAL_SCOPES = [['window', '只录游戏画面'], ['monitor', '整个屏幕']];
  const GAME_SCOPES = [[null, '跟随全局'], ['window', '只录窗口'], ['monitor', '录全屏']];
  const RESOLUTIONS = [[480, '480p'], [720, '720p'], [1080, '1080p'], [1440, '1440p'], [0, '跟随显示器']];

  const $ = (id) => document.getElementById(id);
  const noop = () => {};

  let cfg = null;
  let saveTimer = null;
  let toastTimer = null;
  let dragFrom = null;

  function errorText(err) {
    if (typeof err === 'string') return err;
    if (err && typeof err.message === 'string') return err.message;
    return String(err);
  }

  function isComposing(event) {
    return event.isComposing || event.keyCode === 229;
  }

  function make(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function svgIcon(build) {
    const svg = document.createElementNS(SVG_NS, 'svg');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('aria-hidden', 'true');
    build(svg);
    return svg;
  }

  // ---- toast and saving ----

  function toast(text) {
    $('toast').textContent = text;
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => {
      $('toast').textContent = '';
    }, TOAST_MS);
  }

  function save() {
    clearTimeout(saveTimer);
    saveTimer = setTimeout(() => {
      saveTimer = null;
      sendSave();
    }, SAVE_DELAY_MS);
  }

  function sendSave() {
    return page.invoke('set_config', { cfg })
      .then(() => toast('已保存'), (err) => {
        toast(errorText(err));
        return page.invoke('get_config').then((fresh) => {
          cfg.autostart = fresh.autostart;
          render();
        });
      })
      .catch(noop)
      .then(autostartMeta);
  }

  // A change made just before the window goes away is still saved.
  function flushSave() {
    if (saveTimer === null) return Promise.resolve();
    clearTimeout(saveTimer);
    saveTimer = null;
    return sendSave();
  }

  page.onBeforeClose(flushSave);
  window.addEventListener('pagehide', () => { flushSave(); });
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') flushSave();
  });

  // ---- controls ----

  function renderSeg(container, options, current, onPick) {
    const buttons = options.map(([value, label]) => {
      const button = make('button', '', label);
      button.type = 'button';
      button.setAttribute('aria-pressed', String(value === current));
      button.addEventListener('click', () => {
        onPick(value);
        save();
        render();
      });
      return button;
    });
    container.replaceChildren(...buttons);
  }

  function setSwitch(button, on) {
    button.setAttribute('aria-checked', String(on));
  }

  function bindSwitch(id, key) {
    $(id).addEventListener('click', () => {
      cfg[key] = !cfg[key];
      save();
      render();
    });
  }

  function encodingLine(resolution) {
    const height = resolution === 0 ? 2160 : resolution;
    const mbps = Math.min(60, Math.max(2.5, (12 * height * height) / (1080 * 1080)));
    const example = resolution === 0 ? '以 4K 显示器为例 ' : '';
    return `${system.encoder}· 60fps · ${example}约 ${mbps.toFixed(1)} Mbps，每小时约 ${(mbps * 0.45).toFixed(1)} GB`;
  }

  function recBanner(status) {
    const banner = $('rec-banner');
    let text = '';
    if (status && status.kind === 'game') {
      text = `正在录制游戏 ${status.game}，修改将从下一次录制生效`;
    } else if (status && status.kind === 'waiting_choice') {
      text = `已暂停，等待选择（${status.game} 已退出），暂停期间不会录制；修改将从下一次录制生效`;
    } else if (status && status.kind === 'desktop') {
      text = `正在录制桌面（${status.from_game} 所在屏幕），切入已启用游戏后自动接力；修改将从下一次录制生效`;
    }
    banner.textContent = text;
    banner.hidden = text === '';
  }

  function preview() {
    const game = cfg.games.length > 0 ? cfg.games[0].name : 'LOL';
    page.invoke('preview_name', { template: cfg.name_template, game })
      .then((name) => { $('tpl-preview').textContent = '预览：' + name; }, noop);
  }

  function autostartMeta() {
    return page.invoke('autostart_status').then((mode) => {
      let text = '';
      if (cfg.autostart) {
        if (mode === 'registry') text = system.autostart.registry;
        else if (mode === 'startup_folder') text = system.autostart.startup_folder;
        else text = system.autostart.other;
      }
      $('autostart-meta').textContent = text;
    }, noop);
  }

  // ---- game list ----

  function gripIcon() {
    return svgIcon((svg) => {
      svg.setAttribute('fill', 'currentColor');
      for (const x of [9, 15]) {
        for (const y of [6, 12, 18]) {
          const dot = document.createElementNS(SVG_NS, 'circle');
          dot.setAttribute('cx', String(x));
          dot.setAttribute('cy', String(y));
          dot.setAttribute('r', '1.5');
          svg.appendChild(dot);
        }
      }
    });
  }

  function clearDropMarks() {
    for (const row of $('games').children) row.classList.remove('drop-before', 'drop-after');
  }

  function endDrag() {
    dragFrom = null;
    clearDropMarks();
  }

  function moveGame(from, to) {
    if (from === to) {
      render();
      return;
    }
    const [game] = cfg.games.splice(from, 1);
    cfg.games.splice(to, 0, game);
    save();
    render();
  }

  function commitName(input, index) {
    if (!input.isConnected || !cfg.games[index]) return;
    const name = input.value.trim();
    if (name !== '') cfg.games[index].name = name;
    save();
    render();
  }

  function gameRow(game, index, count) {
    const row = make('div', 'game');

    const grip = make('button', 'grip');
    grip.type = 'button';
    grip.draggable = true;
    grip.setAttribute('aria-label', `调整 ${game.name} 的顺序：第 ${index + 1} 个，共 ${count} 个，用上下方向键移动`);
    grip.appendChild(gripIcon());
    grip.addEventListener('keydown', (event) => {
      const target = event.key === 'ArrowUp' ? index - 1 : event.key === 'ArrowDown' ? index + 1 : null;
      if (target === null || target < 0 || target >= cfg.games.length) return;
      event.preventDefault();
      moveGame(index, target);
      const moved = $('games').children[target];
      if (moved) moved.querySelector('.grip').focus();
    });
    grip.addEventListener('dragstart', (event) => {
      dragFrom = index;
      event.dataTransfer.effectAllowed = 'move';
      event.dataTransfer.setData('application/x-ravlo-game', String(index));
      event.dataTransfer.setDragImage(row, 16, 16);
    });
    grip.addEventListener('dragend', endDrag);

    row.addEventListener('dragover', (event) => {
      if (dragFrom === null) return;
      event.preventDefault();
      event.dataTransfer.dropEffect = 'move';
      clearDropMarks();
      const box = row.getBoundingClientRect();
      row.classList.add(event.clientY > box.top + box.height / 2 ? 'drop-after' : 'drop-before');
    });
    row.addEventListener('drop', (event) => {
      if (dragFrom === null) return;
      event.preventDefault();
      let target = row.classList.contains('drop-after') ? index + 1 : index;
      const from = dragFrom;
      if (from < target) target -= 1;
      endDrag();
      moveGame(from, target);
    });

    const enable = make('button', 'switch');
    enable.type = 'button';
    enable.setAttribute('role', 'switch');
    enable.setAttribute('aria-label', `启用 ${game.name}`);
    enable.appendChild(make('span', 'track'));
    setSwitch(enable, game.enabled === true);
    enable.addEventListener('click', () => {
      game.enabled = !game.enabled;
      save();
      render();
    });

    const name = make('input', 'inline-edit');
    name.type = 'text';
    name.spellcheck = false;
    name.autocomplete = 'off';
    name.setAttribute('aria-label', '游戏名');
    name.value = game.name;
    name.dataset.index = String(index);
    name.addEventListener('change', () => commitName(name, index));
    name.addEventListener('keydown', (event) => {
      if (event.key !== 'Enter' || isComposing(event)) return;
      event.preventDefault();
      name.blur();
    });

    const scope = make('div', 'seg');
    scope.setAttribute('role', 'group');
    scope.setAttribute('aria-label', '录制范围');
    renderSeg(scope, GAME_SCOPES, game.scope === undefined ? null : game.scope, (value) => { game.scope = value; });

    const remove = make('button', 'link danger', '删除');
    remove.type = 'button';
    remove.addEventListener('click', () => {
      if (remove.classList.contains('arm')) {
        cfg.games.splice(index, 1);
        save();
        render();
        return;
      }
      remove.classList.add('arm');
      remove.textContent = '确认删除';
      setTimeout(() => {
        remove.classList.remove('arm');
        remove.textContent = '删除';
      }, DISARM_MS);
    });

    const exes = make('div', 'meta exes');
    for (const exe of game.exes) exes.appendChild(make('span', '', exe));

    row.append(grip, enable, name, scope, remove, exes);
    return row;
  }

  function renderGames() {
    const list = $('games');
    // A game name being typed survives a render.
    const focused = document.activeElement;
    let typing = null;
    if (focused && focused.classList.contains('inline-edit') && list.contains(focused)) {
      typing = {
        index: Number(focused.dataset.index),
        value: focused.value,
        start: focused.selectionStart,
        end: focused.selectionEnd,
      };
    }
    const count = cfg.games.length;
    list.replaceChildren(...cfg.games.map((game, i) => gameRow(game, i, count)));
    if (typing && typing.index < count) {
      const input = list.children[typing.index].querySelector('.inline-edit');
      input.value = typing.value;
      input.focus();
      input.setSelectionRange(typing.start, typing.end);
    }
  }

  // ---- adding a running program ----

  function addProgram(exe) {
    const lower = exe.toLowerCase();
    const owner = cfg.games.find((game) => game.exes.some((known) => known.toLowerCase() === lower));
    if (owner) {
      toast(`${exe} 已经在「${owner.name}」里了`);
      return;
    }
    cfg.games.push({ name: exe.replace(/\.exe$/i, ''), exes: [exe], enabled: true, scope: null });
    save();
    render();
    toast(`已添加 ${exe}，可以在上面改名`);
  }

  function toggleAddPanel() {
    const toggle = $('add-toggle');
    const panel = $('add-panel');
    const running = $('running');
    if (panel.classList.contains('open')) {
      toggle.setAttribute('aria-expanded', 'false');
      panel.classList.remove('open');
      return;
    }
    toggle.setAttribute('aria-expanded', 'true');
    panel.classList.add('open');
    running.replaceChildren(make('div', 'meta', '读取中…'));
    page.invoke('list_windows').then((items) => {
      running.replaceChildren(...items.map((item) => {
        const entry = make('button', 'pick');
        entry.type = 'button';
        entry.append(make('strong', '', item.exe), make('span', 'meta', item.title));
        entry.addEventListener('click', () => addProgram(item.exe));
        return entry;
      }));
    }, noop);
  }

  // ---- save folder ----

  function formatGb(gb) {
    return (gb >= 100 ? gb.toFixed(0) : gb.toFixed(1)) + ' GB';
  }

  function showDirStatus(...parts) {
    $('dir-status').replaceChildren(...parts);
  }

  function dirLink(label, path) {
    const link = make('button', 'link', label);
    link.type = 'button';
    link.addEventListener('click', () => { applyDir(path, true, false).catch(noop); });
    return link;
  }

  async function applyDir(rawPath, create, initial) {
    const path = rawPath.trim();
    if (create) {
      try {
        await page.invoke('make_dir', { path });
      } catch (err) {
        $('dir').value = cfg.out_dir;
        showDirStatus(errorText(err));
        return;
      }
    }
    const result = await page.invoke('check_dir', { path });
    if (result.error) {
      $('dir').value = cfg.out_dir;
      showDirStatus(`不能用：${result.error}（你填的是 ${path}），仍保存到原来的目录`);
      return;
    }
    if (!result.exists) {
      if (initial) {
        showDirStatus('这个文件夹还不存在，第一次录制时会自动新建', ' · ', dirLink('现在新建', path));
      } else {
        showDirStatus('这个文件夹还不存在，没有应用', ' · ', dirLink('新建并使用', path));
      }
      return;
    }
    const changed = path !== cfg.out_dir;
    cfg.out_dir = path;
    $('dir').value = path;
    if (changed) save();
    const warning = result.free_gb < 5 ? '，不足 5 GB，游戏开始时不会录制' : '';
    showDirStatus(`${changed ? '已应用' : '正在使用'} · 所在磁盘剩余 ${formatGb(result.free_gb)}${warning}`);
  }

  // ---- render ----

  function render() {
    renderGames();
    renderSeg($('scope'), GLOBAL_SCOPES, cfg.scope, (value) => { cfg.scope = value; });
    renderSeg($('res'), RESOLUTIONS, cfg.resolution, (value) => { cfg.resolution = value; });
    $('rec-meta').textContent = encodingLine(cfg.resolution);
    setSwitch($('continue-after-exit'), cfg.continue_after_exit === true);
    setSwitch($('mic'), cfg.mic_enabled === true);
    setSwitch($('autostart'), cfg.autostart === true);
    $('mic-dev').disabled = !cfg.mic_enabled;
    if (document.activeElement !== $('dir')) $('dir').value = cfg.out_dir;
    if (document.activeElement !== $('tpl')) $('tpl').value = cfg.name_template;
    preview();
  }

  // ---- wiring ----

  function wire() {
    bindSwitch('continue-after-exit', 'continue_after_exit');
    bindSwitch('mic', 'mic_enabled');
    bindSwitch('autostart', 'autostart');

    $('mic-dev').addEventListener('change', () => {
      const value = $('mic-dev').value;
      cfg.mic_device = value === '' ? null : value;
      save();
    });

    $('add-toggle').addEventListener('click', toggleAddPanel);

    const dir = $('dir');
    dir.addEventListener('input', () => {
      if (dir.value.trim() !== cfg.out_dir) showDirStatus('按回车或点别处应用');
    });
    // Leaving the field applies it only after an edit; Enter always applies
    // the text, edited or not (the blur it causes must not apply it twice).
    let committingWithEnter = false;
    dir.addEventListener('change', () => {
      if (!committingWithEnter) applyDir(dir.value, false, false).catch(noop);
    });
    dir.addEventListener('keydown', (event) => {
      if (event.key !== 'Enter' || isComposing(event)) return;
      event.preventDefault();
      const text = dir.value;
      committingWithEnter = true;
      dir.blur();
      committingWithEnter = false;
      applyDir(text, false, false).catch(noop);
    });

    $('pick-dir').addEventListener('click', () => {
      const current = dir.value !== '' ? dir.value : cfg.out_dir;
      page.invoke('pick_dir', { current }).then((chosen) => {
        if (typeof chosen === 'string') return applyDir(chosen, false, false);
        return undefined;
      }).catch(noop);
    });
    // The program answers with an error only when no file manager could be started.
    $('open-dir').addEventListener('click', () => { page.invoke('open_folder').catch((err) => toast(errorText(err))); });

    const tpl = $('tpl');
    tpl.addEventListener('input', () => {
      cfg.name_template = tpl.value;
      preview();
      save();
    });

    const exportButton = $('export-logs');
    exportButton.addEventListener('click', () => {
      exportButton.disabled = true;
      page.invoke('export_logs')
        .then((path) => toast('已导出：' + path), (err) => toast(errorText(err)))
        .then(() => { exportButton.disabled = false; });
    });
  }

  async function start() {
    $('colon-lead').textContent = system.colonHelp[0];
    $('colon-rest').textContent = system.colonHelp[1];
    page.listen('recording_status', (event) => recBanner(event.payload));
    page.invoke('recording_status').then(recBanner, noop);

    cfg = await page.invoke('get_config');
    const mics = await page.invoke('list_mics');
    const select = $('mic-dev');
    const options = [make('option', '', '系统默认麦克风')];
    options[0].value = '';
    for (const [id, name] of mics) {
      const option = make('option', '', name);
      option.value = id;
      options.push(option);
    }
    select.replaceChildren(...options);
    select.value = cfg.mic_device === null || cfg.mic_device === undefined ? '' : cfg.mic_device;

    wire();
    render();
    window.reveal();
    autostartMeta();
    applyDir(cfg.out_dir, false, true).catch(noop);
  }

  start().catch(noop);
})();
