// What the pages say about the system they run on, in the Windows build: the
// build embeds this file or its Linux twin as platform.js.
'use strict';

window.ravloPlatform = Object.freeze({
  pathSeparator: '\\',
  encoder: 'HEVC 硬件编码（NVENC）',
  // The autostart line for each answer of autostart_status.
  autostart: Object.freeze({
    registry: '已通过注册表启动项生效',
    startup_folder: '注册表启动项被拦截，已改用「启动」文件夹的快捷方式',
    other: '当前未生效，可能被任务管理器禁用或被安全软件拦截',
  }),
  // The file-name help line: [0], the chip "-", [1], the chip "_".
  colonHelp: Object.freeze(['Windows 文件名里不能有冒号，冒号会自动换成 ', '；其他不能用的字符换成 ']),
});
