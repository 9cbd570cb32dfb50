// What the pages say about the system they run on, in the Linux build: the
// build embeds this file or its Windows twin as platform.js.
'use strict';

window.ravloPlatform = Object.freeze({
  pathSeparator: '/',
  encoder: 'HEVC 编码（有硬件编码器时用硬件，否则用软件）',
  // The autostart line for each answer of autostart_status.
  autostart: Object.freeze({
    registry: '已通过桌面自启动项生效（~/.config/autostart）',
    startup_folder: '桌面自启动项写不进去，已改用 systemd 用户服务',
    other: '当前未生效，自启动项可能被删除或被桌面环境禁用',
  }),
  // The file-name help line: [0], the chip "-", [1], the chip "_".
  colonHelp: Object.freeze(['文件名里的冒号会自动换成 ', '，方便拷到 Windows 上也能打开；其他不能用的字符换成 ']),
});
