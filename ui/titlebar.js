// Self-drawn title bar of both windows, and the one place where the pages meet
// the window framework's page API (`window.ravlo`, see framework/README.md).
// Page scripts use `ravloPage` below, so only this file knows those names.
// Moving the window is the framework's: the bar, its row and the brand carry
// data-ravlo-drag-region in the markup.
'use strict';

(function () {
  const shell = window.ravlo;
  const win = shell.window;

  function invoke(command, args) {
    return shell.invoke(command, args || {});
  }

  function listen(event, handler) {
    return shell.listen(event, handler);
  }

  // Things a page wants done before its window goes away (the settings page
  // flushes a save that is still waiting).
  const beforeClose = [];

  function closeWindow() {
    const pending = beforeClose.map((hook) => {
      try {
        return Promise.resolve(hook());
      } catch (err) {
        return Promise.reject(err);
      }
    });
    return Promise.allSettled(pending).then(() => win.close());
  }

  // Shows a hidden window after the page's first render. A window that is
  // already visible keeps its state and its focus.
  function reveal() {
    Promise.resolve(win.isVisible()).then((visible) => {
      if (visible) return undefined;
      return Promise.resolve(win.show()).then(() => win.setFocus());
    }).catch(() => {});
  }

  window.ravloPage = Object.freeze({
    invoke,
    listen,
    win: Object.freeze({
      close: closeWindow,
      minimize: () => win.minimize(),
    }),
    onBeforeClose(hook) {
      beforeClose.push(hook);
    },
  });
  window.reveal = reveal;

  const minButton = document.getElementById('win-min');
  if (minButton) {
    minButton.addEventListener('click', () => {
      Promise.resolve(win.minimize()).catch(() => {});
    });
  }
  const closeButton = document.getElementById('win-close');
  if (closeButton) {
    closeButton.addEventListener('click', () => {
      closeWindow().catch(() => {});
    });
  }

  const titlebar = document.getElementById('titlebar');
  const scroll = document.getElementById('scroll');
  if (titlebar && scroll) {
    scroll.addEventListener('scroll', () => {
      titlebar.classList.toggle('scrolled', scroll.scrollTop > 0);
    }, { passive: true });
  }
})();
