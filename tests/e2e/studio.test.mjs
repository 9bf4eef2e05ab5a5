// The studio page in the real window: a local clip with a Chinese subtitle,
// picked through the open dialog, plays from the loopback asset server with
// the cue of the play position drawn over it; the cue list seeks the video,
// edits are written back into the subtitle file and the export is probed.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { makeHome, saveScreenshot } from './lib/harness.mjs';
import { makeClip, makeMkvWithSubtitles, probe } from './lib/media.mjs';
import { CTRL, SHIFT, chooseTheme, clickButton, clickSidebar, paintedScreenshot, pressKeys, screenshotsAtBothSizes, scrollThumb, useTheme } from './lib/page-ui.mjs';
import { clickEnabledButton, launchWithFiles, openClipAndSubtitle, overlayShows, overlayText, videoTime, waitForButton } from './lib/studio-ui.mjs';
import { waitUntil } from './lib/wait.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// What the player shows now, for a failure's message.
const playerState = () => {
  const video = document.querySelector('[data-slot="video-preview"] video');
  return {
    overlay: document.querySelector('[data-slot="subtitle-overlay"]')?.innerText.trim(),
    active: document.querySelector('[data-active]')?.dataset.cueIndex,
    time: video.currentTime,
    paused: video.paused,
    seeking: video.seeking,
    readyState: video.readyState,
    error: video.error?.code ?? null,
  };
};
// Pauses the video with the player's button if it plays: each case starts
// from a paused video, whatever the case before left.
async function pausedFirst(session) {
  if (await session.run(() => !document.querySelector('[data-slot="video-preview"] video').paused)) {
    await session.click('button[aria-label="暂停"]');
    await session.waitFor(() => document.querySelector('[data-slot="video-preview"] video').paused);
  }
}

// Notes at every frame the play position with the overlay's text and the
// highlighted row, as the user sees them together: a loaded machine may take
// seconds to answer a WebDriver command, longer than a cue stays on screen.
const recordFrames = (session) =>
  session.run(() => {
    const video = document.querySelector('[data-slot="video-preview"] video');
    window.__frames = [];
    window.__recording = true;
    const note = () => {
      window.__frames.push({
        time: video.currentTime,
        overlay: document.querySelector('[data-slot="subtitle-overlay"]')?.innerText.trim() ?? '',
        active: document.querySelector('[data-active]')?.dataset.cueIndex ?? null,
      });
      if (window.__recording) requestAnimationFrame(note);
    };
    requestAnimationFrame(note);
    return true;
  });

// Waits until a noted frame shows `text` over the picture with the row `index`
// highlighted; answers the play position of the first such frame.
const cueShownAt = (session, text, index, options = {}) =>
  session
    .waitFor(
      (t, i) => {
        // This look counts as a noted frame too.
        const video = document.querySelector('[data-slot="video-preview"] video');
        window.__frames.push({
          time: video.currentTime,
          overlay: document.querySelector('[data-slot="subtitle-overlay"]')?.innerText.trim() ?? '',
          active: document.querySelector('[data-active]')?.dataset.cueIndex ?? null,
          polled: true,
        });
        return window.__frames.find((f) => f.overlay === t && f.active === String(i)) ?? null;
      },
      options,
      text,
      index,
    )
    .catch(async (e) => {
      const seen = await session.run(() => {
        const pairs = [];
        for (const f of window.__frames) {
          const last = pairs.at(-1);
          if (!last || last.overlay !== f.overlay || last.active !== f.active) pairs.push(f);
        }
        return { frames: window.__frames.length, changes: pairs.slice(0, 20) };
      });
      e.message += ` (the player: ${JSON.stringify(await session.run(playerState))}; noted: ${JSON.stringify(seen)})`;
      throw e;
    });

// Where the export's button, its result line and the notice stand against the
// page's scrolling area.
const exportPlace = () => {
  const area = document.querySelector('#main .page-scroll');
  const box = area.getBoundingClientRect();
  const buttonNamed = (name) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === name);
  const place = (el) => {
    if (!el) return null;
    const rect = el.getBoundingClientRect();
    const hit = document.elementFromPoint(rect.left + Math.min(rect.width, 40) / 2, rect.top + rect.height / 2);
    return { top: rect.top, bottom: rect.bottom, onTop: !!hit && el.contains(hit) };
  };
  return {
    areaTop: box.top,
    areaBottom: box.top + area.clientHeight,
    scrolled: area.scrollTop,
    button: place(buttonNamed('导出视频')),
    result: place(buttonNamed('显示导出文件')),
    notice: place(document.querySelector('p[role="status"]')),
  };
};

const SRT = [
  '1\n00:00:00,500 --> 00:00:04,000\n第一句字幕',
  '2\n00:00:04,500 --> 00:00:08,000\n第二句字幕',
  '3\n00:00:08,500 --> 00:00:12,000\n第三句字幕',
].join('\n\n') + '\n';

// Files whose reading leaves something out: entries that do not run forward,
// and a UTF-8 file with one stray Latin-1 byte, read as GBK.
const LOSSY = {
  'skipped.srt': Buffer.from(
    '1\n00:00:00,500 --> 00:00:04,000\n第一句\n\n2\n00:00:05,000 --> 00:00:05,000\n零长度\n\n' +
      '3\n00:00:07,000 --> 00:00:06,000\n倒着的\n\n4\n00:00:08,500 --> 00:00:12,000\n第四句\n',
  ),
  'stray.srt': Buffer.concat([
    Buffer.from('1\n00:00:00,500 --> 00:00:04,000\n你好，世界 caf'),
    Buffer.from([0xe9]),
    Buffer.from('\n\n2\n00:00:04,500 --> 00:00:08,000\n第二句\n'),
  ]),
};

// Waits until the amber notice's text holds each of the parts: a save that
// did more than write (another program's version kept, UTF-8 written).
const warningSays = (session, parts) =>
  session.waitFor(
    (p) => {
      const text = document.querySelector('[data-slot="notice"] [data-tone="warning"]')?.textContent ?? '';
      return p.every((part) => text.includes(part));
    },
    { timeoutMs: 30000 },
    parts,
  );

// A traditional Chinese subtitle in Big5 with CR LF line ends, as a
// television or an older player needs it; written out by Debian's Python.
const BIG5_CUES = ['你怎麼現在才回來？', '路上塞車，塞了快一個小時。', '飯已經煮好了，快去洗手。'];
const seconds = (s) => `00:00:${String(s).padStart(2, '0')},000`;
const big5Srt = (texts) => texts.map((t, i) => `${i + 1}\r\n${seconds(i * 4 + 1)} --> ${seconds(i * 4 + 4)}\r\n${t}`).join('\r\n\r\n') + '\r\n';
// Text in a legacy encoding, written out by Debian's Python.
const inEncoding = (text, encoding) =>
  execFileSync('/usr/bin/python3', ['-c', `import sys; sys.stdout.buffer.write(sys.stdin.buffer.read().decode("utf-8").encode("${encoding}"))`], {
    input: text,
  });
const inBig5 = (text) => inEncoding(text, 'big5');

// Subtitles as Windows editors save them for a translator: English with
// curly apostrophes and quotes, dashes and ellipses at the ends of lines,
// 60 cues in windows-1252 with CR LF line ends; Spanish and Portuguese.
const ENGLISH = [
  'I don’t know what you’re talking about.',
  'We’ll be there in five minutes…',
  'She said, “Leave me alone.”',
  'It’s not a question of money – it’s a question of time.',
  'Wait… what?',
  '“Who’s there?” “Just me.”',
  'Don’t worry — I’ve got this.',
  'I’m sorry, I didn’t mean to…',
  'They’ll never find us here.',
  'Goodbye, Sam. I’ll miss you…',
];
const SPANISH = ['¿Por qué llegas tan tarde?', '¡Dame un poco más de tiempo!', 'Mañana es sábado, vamos al parque.', 'La policía ya viene. ¡No se muevan!'];
const PORTUGUESE = ['Por que você chegou tão tarde?', 'O trânsito estava horrível, levei quase uma hora.', 'Aliás, seu pai ligou.', 'A polícia já está a caminho. Não se mexam!'];
const clock = (s) => `${String(Math.floor(s / 60)).padStart(2, '0')}:${String(s % 60).padStart(2, '0')}`;
const windowsSrt = (lines, count) =>
  Array.from({ length: count }, (_, i) => `${i + 1}\r\n00:${clock(i * 3)},000 --> 00:${clock(i * 3 + 2)},500\r\n${lines[i % lines.length]}\r\n`).join('\r\n');
// Japanese whose lines are padded with ideographic spaces, in Shift_JIS.
const JAPANESE = ['どうしてこんなに遅かったの？', '道が混んでて、一時間もかかったよ。', 'ご飯できてるから、手を洗ってきて。'];
const japaneseSrt = (lines) =>
  lines.map((t, i) => `${i + 1}\r\n00:00:0${i * 3},000 --> 00:00:0${i * 3 + 2},500\r\n\u3000${t}\u3000\r\n`).join('\r\n');
// UTF-8 with gaps in its numbering and blanks after its lines.
const GAPS_SRT =
  '1\n00:00:01,000 --> 00:00:02,000\n第一句  \n\n' +
  '3\n00:00:03,000 --> 00:00:04,000\n第二句   \n第二句的第二行 \n\n' +
  '7\n00:00:05,000 --> 00:00:06,000\n第三句\t\n\n';
// Polish whose first cues hold no letter that tells windows-1250 from windows-1252.
const POLISH = ['Mój brat jest w domu.', 'To jest mój pokój.', 'Król jest tutaj.'];
// Greek from Windows with one Ά, which ISO-8859-7 writes elsewhere: both read it plausibly.
const GREEK = Array.from({ length: 40 }, (_, i) =>
  i === 1 ? 'Άσε με ήσυχο.' : ['Γιατί άργησες τόσο πολύ;', 'Μαμά, σήμερα δεν πεινάω.', 'Τι έγινε; Συνέβη κάτι στο σχολείο;'][i % 3],
);

// The lines of a file's bytes, each with its line end.
const byteLines = (bytes) => {
  const lines = [];
  let start = 0;
  for (let i = 0; i < bytes.length; i++) {
    if (bytes[i] === 0x0a) {
      lines.push(bytes.subarray(start, i + 1));
      start = i + 1;
    }
  }
  if (start < bytes.length) lines.push(bytes.subarray(start));
  return lines;
};
// Asserts that `after` holds `before`'s lines byte for byte but for the line
// at `index`, which holds `line`.
const onlyLineChanged = (before, after, index, line, what) => {
  const was = byteLines(before);
  const now = byteLines(after);
  assert.equal(now.length, was.length, `${what}: as many lines`);
  now.forEach((bytes, i) => {
    if (i === index) assert.ok(bytes.equals(line), `${what}: line ${i + 1} is ${JSON.stringify(bytes.toString('latin1'))}, not ${JSON.stringify(line.toString('latin1'))}`);
    else assert.ok(bytes.equals(was[i]), `${what}: line ${i + 1} byte for byte`);
  });
};

// A subtitle to edit and take back: its second cue is long, of two sentences.
const EDIT_SRT = [
  '1\n00:00:00,500 --> 00:00:02,000\n第一句',
  '2\n00:00:02,000 --> 00:00:06,000\n今天的天气非常好，我们一起去公园散步吧。公园里有很多人在跑步和打太极拳！',
  '3\n00:00:06,500 --> 00:00:08,000\n第三句',
  '4\n00:00:08,500 --> 00:00:10,000\n第四句',
].join('\n\n') + '\n';

describe('the studio page', () => {
  let app;
  let home;
  let srt;
  let editSrt;
  let big5;
  // The subtitles of the legacy encodings, by name.
  const legacy = {};
  before(async () => {
    home = makeHome();
    // Long enough to be paused before its end however slowly the case runs.
    const clip = makeClip(path.join(home, 'Videos', 'clip.mp4'), { seconds: 30, size: '640x360' });
    const secondClip = makeClip(path.join(home, 'Videos', 'second.mp4'), { seconds: 20, size: '320x180' });
    srt = path.join(home, 'Videos', 'clip.srt');
    fs.writeFileSync(srt, SRT);
    editSrt = path.join(home, 'Videos', 'edit.srt');
    fs.writeFileSync(editSrt, EDIT_SRT);
    for (const [name, bytes] of Object.entries(LOSSY)) fs.writeFileSync(path.join(home, 'Videos', name), bytes);
    big5 = path.join(home, 'Videos', 'big5.srt');
    fs.writeFileSync(big5, inBig5(big5Srt(BIG5_CUES)));
    const write = (name, bytes) => {
      legacy[name] = path.join(home, 'Videos', name);
      fs.writeFileSync(legacy[name], bytes);
    };
    write('english.srt', inEncoding(windowsSrt(ENGLISH, 60), 'cp1252'));
    write('spanish.srt', inEncoding(windowsSrt(SPANISH, 20), 'cp1252'));
    write('portuguese.srt', inEncoding(windowsSrt(PORTUGUESE, 20), 'cp1252'));
    write('japanese.srt', inEncoding(japaneseSrt(JAPANESE), 'shift_jis'));
    write('gaps.srt', Buffer.from(GAPS_SRT));
    write('polish.srt', inEncoding(windowsSrt(POLISH, 3), 'cp1250'));
    write('greek.srt', inEncoding(windowsSrt(GREEK, 40), 'cp1253'));
    app = await launchWithFiles(home, [
      clip,
      srt,
      ...Object.keys(LOSSY).map((name) => path.join(home, 'Videos', name)),
      big5,
      secondClip,
      editSrt,
      ...['english.srt', 'spanish.srt', 'portuguese.srt', 'japanese.srt', 'gaps.srt', 'polish.srt', 'greek.srt'].map(
        (name) => legacy[name],
      ),
    ]);
    await openClipAndSubtitle(app.session, 3);
  });
  after(async () => {
    await app?.close();
  });

  it("draws the main area's scroll bar thumb as the page grows, scrolls and changes width, in both themes", async () => {
    const { session } = app;
    // Drawn where the page says it stands, whatever the screenshot shows of it.
    const thumbShown = async (shot, when) => {
      const png = await paintedScreenshot(session);
      saveScreenshot(shot, png);
      const thumb = await scrollThumb(session, png);
      assert.ok(thumb.area.scrollHeight > thumb.area.clientHeight + 100, `the page overflows ${when}: ${JSON.stringify(thumb)}`);
      // Its rounded ends are drawn faint.
      assert.ok(Math.abs(thumb.drawn - thumb.length) <= 6, `the thumb is drawn at its length ${when}: ${JSON.stringify(thumb)}`);
      assert.ok(Math.abs(thumb.top - thumb.expectedTop) <= 4, `the thumb stands at the scroll position ${when}: ${JSON.stringify(thumb)}`);
    };
    const scrollTo = (share) =>
      session.run((s) => {
        const scroller = document.querySelector('#main .page-scroll');
        scroller.scrollTop = (scroller.scrollHeight - scroller.clientHeight) * s;
        return true;
      }, share);
    // The video and the subtitle have grown the page since it first showed its bar.
    await scrollTo(0.4);
    await thumbShown('studio-thumb-light.png', 'with the video and the subtitle loaded, scrolled');
    await useTheme(session, 'dark');
    await scrollTo(0.8);
    await thumbShown('studio-thumb-dark.png', 'scrolled further, in the dark theme');
    // Shorter content, then a wider area.
    await clickButton(session, 'Logo', { within: '#main' });
    await thumbShown('studio-thumb-logo-tab.png', 'on the shorter Logo tab');
    await clickButton(session, '折叠字幕列表');
    await session.waitFor(() => document.querySelector('[data-slot="cue-list-panel"]').getBoundingClientRect().width < 1);
    await thumbShown('studio-thumb-wide.png', 'with the cue list folded away');
    await clickButton(session, '展开字幕列表');
    await session.waitFor(() => document.querySelector('[data-slot="cue-list-panel"]').getBoundingClientRect().width > 200);
    await clickButton(session, '字幕', { within: '#main' });
    await useTheme(session, 'light');
  });

  it('plays the clip from the loopback asset server with the cue of the play position over it', async () => {
    const { session } = app;
    const source = await session.run(() => document.querySelector('[data-slot="video-preview"] video').currentSrc);
    assert.match(source, /^http:\/\/127\.0\.0\.1:\d+\/[^/]+\/.*clip\.mp4$/);
    assert.equal(await overlayText(session), '', 'nothing before the first cue');

    await recordFrames(session);
    await session.click('button[aria-label="播放"]');
    const { time: first } = await cueShownAt(session, '第一句字幕', 0);
    assert.ok(first >= 0.5 && first < 4.2, `first cue read at ${first}`);
    // Two frames later the overlay is on screen, not only in the document.
    const painted = () => session.run(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true)))));
    await painted();
    saveScreenshot('studio-light-playing.png', await session.screenshot());

    // The list follows: the second cue is the highlighted one.
    const { time: second } = await cueShownAt(session, '第二句字幕', 1, { timeoutMs: 30000 });
    assert.ok(second >= 4.5 && second < 8.2, `second cue read at ${second}`);
    await session.run(() => {
      window.__recording = false;
    });
    await chooseTheme(session, 'dark');
    await sleep(300);
    saveScreenshot('studio-dark-playing.png', await session.screenshot());
    await session.click('button[aria-label="暂停"]');
    await session.waitFor(() => document.querySelector('[data-slot="video-preview"] video').paused);
  });

  it('seeks the video to a cue clicked in the list', async () => {
    const { session } = app;
    await pausedFirst(session);
    await session.click('[data-cue-index="2"] > div');
    await session
      .waitFor(() => {
        const video = document.querySelector('[data-slot="video-preview"] video');
        return Math.abs(video.currentTime - 8.54) < 0.05 && !video.seeking;
      })
      .catch(async (e) => {
        e.message += ` (the player: ${JSON.stringify(await session.run(playerState))})`;
        throw e;
      });
    await overlayShows(session, '第三句字幕');
    assert.equal(await session.run(() => document.querySelector('[data-active]')?.dataset.cueIndex), '2');
    // The time label follows the position a moment later, on the player's own update.
    await session.waitFor(() => document.querySelector('[data-slot="current-time"]').textContent === '0:09').catch(() => {});
    assert.equal(await session.run(() => document.querySelector('[data-slot="current-time"]').textContent), '0:09');
  });

  it('seeks to a cue clicked after the video has played to its end, and stands there paused with its sound', async () => {
    const { session } = app;
    await session.run(() => {
      const video = document.querySelector('[data-slot="video-preview"] video');
      video.currentTime = 29.5;
      video.play().catch(() => {});
      return true;
    });
    await session.waitFor(() => document.querySelector('[data-slot="video-preview"] video').ended, { timeoutMs: 30000 });
    await session.click('[data-cue-index="0"] > div');
    await session
      .waitFor(() => {
        const video = document.querySelector('[data-slot="video-preview"] video');
        return Math.abs(video.currentTime - 0.54) < 0.1 && !video.seeking && video.paused;
      })
      .catch(async (e) => {
        e.message += ` (the player: ${JSON.stringify(await session.run(playerState))})`;
        throw e;
      });
    await overlayShows(session, '第一句字幕');
    assert.equal(await session.run(() => document.querySelector('[data-slot="video-preview"] video').muted), false);
    assert.ok(await session.run(() => !!document.querySelector('button[aria-label="播放"]')), 'the play button shows');
  });

  it('toggles play with Space outside text fields only', async () => {
    const { session } = app;
    const paused = () => session.run(() => document.querySelector('[data-slot="video-preview"] video').paused);
    await pausedFirst(session);
    await session.run(() => document.activeElement?.blur());
    await session.perform([{ type: 'key', id: 'k', actions: [{ type: 'keyDown', value: ' ' }, { type: 'keyUp', value: ' ' }] }]);
    await session.waitFor(() => !document.querySelector('[data-slot="video-preview"] video').paused);
    await session.perform([{ type: 'key', id: 'k', actions: [{ type: 'keyDown', value: ' ' }, { type: 'keyUp', value: ' ' }] }]);
    await session.waitFor(() => document.querySelector('[data-slot="video-preview"] video').paused);
    // In the search box a Space is a character.
    await session.typeInto('input[aria-label="搜索字幕"]', ' ');
    await sleep(300);
    assert.equal(await paused(), true);
    await session.run(() => {
      document.activeElement.blur();
    });
  });

  it('writes an edited cue into the subtitle file 400 ms after the last edit', async () => {
    const { session } = app;
    const before = fs.readFileSync(srt, 'utf8');
    // The cue's plain text box turns into the text area when it is clicked.
    await session.click('[aria-label="第 2 条字幕"]');
    await session.waitFor(() => document.activeElement?.matches('textarea[aria-label="第 2 条字幕"]'));
    // Taken before the keystroke: the save is due 400 ms after the keystroke itself,
    // however long the driver takes to answer.
    const typed = Date.now();
    await session.typeInto('textarea[aria-label="第 2 条字幕"]', '啦');
    const soon = fs.readFileSync(srt, 'utf8');
    if (Date.now() - typed < 300) assert.equal(soon, before, 'not written at once');
    await session.waitFor(() => [...document.querySelectorAll('span')].some((s) => s.textContent === '已保存'));
    const saved = fs.readFileSync(srt, 'utf8');
    assert.ok(Date.now() - typed >= 400);
    assert.equal(saved, SRT.replace('第二句字幕', '第二句字幕啦'));
  });

  it('keeps a version another program wrote to the file beside it before the next edit is saved over it', async () => {
    const { session } = app;
    const ours = fs.readFileSync(srt, 'utf8');
    assert.ok(ours.includes('第二句字幕啦'), 'the edit of the case before is in the file');
    // Another editor appends an entry while the file is open here.
    const outside = `${ours}\n4\n00:00:12,500 --> 00:00:14,000\n别处加的一句\n`;
    fs.writeFileSync(srt, outside);
    await session.click('[aria-label="第 2 条字幕"]');
    await session.waitFor(() => document.activeElement?.matches('textarea[aria-label="第 2 条字幕"]'));
    await session.run(() => document.activeElement.setSelectionRange(1e6, 1e6));
    await session.typeInto('textarea[aria-label="第 2 条字幕"]', '呀');
    const kept = srt.replace(/\.srt$/, '.original.srt');
    // The amber notice says once that the file had changed and where that
    // version lies: the save succeeded, so no failure is shown.
    await warningSays(session, ['字幕文件在别处被改过', kept]);
    assert.equal(await session.run(() => document.querySelector('[role="alert"]')), null);
    assert.equal(fs.readFileSync(srt, 'utf8'), SRT.replace('第二句字幕', '第二句字幕啦呀'), 'the file holds the edit');
    assert.equal(fs.readFileSync(kept, 'utf8'), outside, 'the outside version lies beside it');
    saveScreenshot('studio-kept-outside-version.png', await paintedScreenshot(session));
    // The page wrote the file itself since: the next edit keeps nothing more.
    await session.typeInto('textarea[aria-label="第 2 条字幕"]', '啊');
    const end = Date.now() + 30000;
    while (!fs.readFileSync(srt, 'utf8').includes('第二句字幕啦呀啊') && Date.now() < end) await sleep(100);
    assert.equal(fs.readFileSync(srt, 'utf8'), SRT.replace('第二句字幕', '第二句字幕啦呀啊'));
    assert.deepEqual(
      fs.readdirSync(path.dirname(srt)).filter((n) => n.startsWith('clip.')).sort(),
      ['clip.mp4', 'clip.original.srt', 'clip.srt'],
    );
    await session.run(() => document.activeElement?.blur());
  });

  it('exports the clip with the edited subtitle from the page\'s foot at 960×640, shows the result there, and probes the output', async () => {
    const { session } = app;
    await session.setWindowRect({ width: 960, height: 640 });
    await session.waitFor(() => window.innerWidth === 960);
    // The user scrolls down to 导出视频 at the foot of the page.
    await session.waitFor(async () => {
      const area = document.querySelector('#main .page-scroll');
      area.scrollTop = area.scrollHeight;
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));
      return area.scrollTop > 0 && area.scrollTop + area.clientHeight >= area.scrollHeight - 1;
    });
    const clicked = await session.run(exportPlace);
    assert.ok(clicked.button.bottom <= clicked.areaBottom, `导出视频 shows: ${JSON.stringify(clicked)}`);
    await clickEnabledButton(session, '导出视频');
    await waitForButton(session, '显示导出文件', { timeoutMs: 120000 });
    await session.waitFor(() => document.querySelector('p[role="status"]')?.textContent === '导出完成');
    await session.run(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true)))));
    const ended = await session.run(exportPlace);
    // What the user looked at stayed where it was, and the result shows there, over the page.
    assert.ok(Math.abs(ended.button.top - clicked.button.top) <= 1, `导出视频 stayed: ${JSON.stringify({ clicked, ended })}`);
    assert.ok(ended.scrolled > 0, `the page is still scrolled down: ${JSON.stringify(ended)}`);
    const notice = ended.notice;
    assert.ok(notice && notice.top >= ended.areaTop && notice.bottom <= ended.areaBottom, `导出完成 in view: ${JSON.stringify(ended)}`);
    assert.ok(notice.onTop, `导出完成 drawn over the page: ${JSON.stringify(ended)}`);
    for (const theme of ['dark', 'light']) {
      await useTheme(session, theme);
      saveScreenshot(`studio-${theme}-export-foot-960.png`, await paintedScreenshot(session));
    }
    const out = path.join(home, 'Videos', 'clip_subtitled.mp4');
    assert.ok(fs.existsSync(out), 'the default export name beside the clip');
    const info = probe(out);
    const video = info.streams.find((s) => s.codec_type === 'video');
    assert.deepEqual([video.codec_name, video.width, video.height], ['h264', 640, 360]);
    assert.ok(info.streams.some((s) => s.codec_type === 'audio'), 'the clip keeps its sound');
    assert.ok(Math.abs(Number(info.format.duration) - 30) < 0.2, `duration ${info.format.duration}`);
    assert.equal(await session.run(() => document.querySelector('p[role="status"]')?.textContent), '导出完成');
  });

  it('fits the minimum window size in both themes', async () => {
    const { session } = app;
    // In the dark theme first, whatever the cases before left.
    await useTheme(session, 'dark');
    await session.setWindowRect({ width: 960, height: 640 });
    await session.waitFor(() => window.innerWidth === 960);
    // The panels take their new sizes over the next frames (slowly on a loaded machine).
    const overflowing = () =>
      [...document.querySelectorAll('[data-panel], [data-slot="video-preview"], [data-slot="player-controls"]')]
        .filter((e) => e.scrollWidth > e.clientWidth + 1)
        .map((e) => e.id || e.dataset.slot);
    await sleep(500);
    await session
      .waitFor(() =>
        [...document.querySelectorAll('[data-panel], [data-slot="video-preview"], [data-slot="player-controls"]')].every(
          (e) => e.scrollWidth <= e.clientWidth + 1,
        ),
      )
      .catch(() => {});
    assert.deepEqual(await session.run(overflowing), []);
    saveScreenshot('studio-dark-min.png', await session.screenshot());
    await useTheme(session, 'light');
    saveScreenshot('studio-light-min.png', await paintedScreenshot(session));
  });

  it('says on load what a reading lost, and keeps the original beside the file before the first save over it', async () => {
    const { session } = app;
    // What each file's notice says right after the load, before any edit.
    const told = {
      'skipped.srt': ['有 2 条字幕未能读出（第 2 条、第 3 条）。', '第一次保存时，原文件会先另存一份在它旁边。'],
      'stray.srt': ['有 1 处文字无法按文件的编码读出', '第一次保存时，原文件会先另存一份在它旁边。'],
    };
    const notice = () => session.run(() => document.querySelector('[data-slot="reading-notice"]')?.textContent ?? null);
    for (const [name, original] of Object.entries(LOSSY)) {
      const file = path.join(home, 'Videos', name);
      const kept = file.replace(/\.srt$/, '.original.srt');
      await clickEnabledButton(session, '选择');
      await session.waitFor((f) => document.querySelectorAll('[data-cue-index]').length === 2 && document.body.innerText.includes(f), {
        timeoutMs: 60000,
      }, name);
      // Said at once, before any edit; the skipped entries by "未能读出".
      await session.waitFor(() => document.querySelector('[data-slot="reading-notice"]'), { timeoutMs: 10000 });
      for (const part of told[name]) assert.ok((await notice()).includes(part), `${name}: ${await notice()}`);
      assert.equal(fs.readdirSync(path.dirname(file)).includes(path.basename(kept)), false, 'nothing kept before a save');
      if (name === 'stray.srt') {
        // A UTF-8 file with a stray byte reads as UTF-8, the byte as U+FFFD.
        assert.equal(await session.run(() => document.querySelector('[aria-label="第 1 条字幕"]').textContent), '你好，世界 caf\uFFFD');
      }
      if (name === 'skipped.srt') await screenshotsAtBothSizes(session, 'studio-reading-notice', saveScreenshot);
      const first = await session.run(() => document.querySelector('[aria-label="第 1 条字幕"]').textContent);
      await session.click('[aria-label="第 1 条字幕"]');
      await session.waitFor(() => document.activeElement?.matches('textarea[aria-label="第 1 条字幕"]'));
      // Typed at the end of the text, wherever the click put the caret.
      await session.run(() => document.activeElement.setSelectionRange(1e6, 1e6));
      await session.typeInto('textarea[aria-label="第 1 条字幕"]', '改');
      // The cue list's header says where the original lies, wrapped at its separators only.
      await session.waitFor((k) => document.querySelector('[data-slot="kept-original"]')?.textContent.includes(k), { timeoutMs: 30000 }, kept);
      const pieces = await session.run(() => {
        const line = document.querySelector('[data-slot="kept-original"]');
        const boxes = [...line.querySelectorAll('span > span')].map((piece) => {
          const rects = piece.getClientRects();
          return { text: piece.textContent, lines: rects.length, height: piece.getBoundingClientRect().height };
        });
        return { boxes, lineHeight: parseFloat(getComputedStyle(line).lineHeight) };
      });
      assert.equal(pieces.boxes.map((b) => b.text).join(''), kept);
      assert.ok(pieces.boxes[0].text.length > 1 && pieces.boxes[0].text.startsWith('/'), JSON.stringify(pieces));
      for (const box of pieces.boxes) assert.ok(box.height <= pieces.lineHeight * 1.5, `one piece, one line: ${JSON.stringify(pieces)}`);
      assert.ok((await notice()).includes('保存前已把原文件另存在它旁边。'), await notice());
      assert.equal(await session.run(() => document.querySelector('[role="alert"]')), null, 'no failure is shown');
      // The loaded file holds the edit; its own bytes lie beside it, untouched.
      const saved = fs.readFileSync(file, 'utf8').split('\n');
      assert.equal(saved[2], `${first}改`, name);
      assert.ok(fs.readFileSync(kept).equals(original), `${kept} holds the original bytes`);
      saveScreenshot(`studio-kept-original-${name.replace('.srt', '')}.png`, await paintedScreenshot(session));
      // A later save writes the file alone.
      await session.typeInto('textarea[aria-label="第 1 条字幕"]', '再');
      const end = Date.now() + 30000;
      while (fs.readFileSync(file, 'utf8').split('\n')[2] !== `${first}改再` && Date.now() < end) await sleep(100);
      assert.equal(fs.readFileSync(file, 'utf8').split('\n')[2], `${first}改再`, name);
      assert.ok(fs.readFileSync(kept).equals(original));
      assert.deepEqual(
        fs.readdirSync(path.dirname(file)).filter((n) => n.startsWith(name.replace('.srt', ''))).sort(),
        [path.basename(kept), name].sort(),
      );
      await session.run(() => document.activeElement?.blur());
    }
  });

  it('saves an edit of a Big5 file in Big5 with its CR LF, and as UTF-8 with the original kept once a character does not fit', async () => {
    const { session } = app;
    const kept = big5.replace(/\.srt$/, '.original.srt');
    await clickEnabledButton(session, '选择');
    await session.waitFor(() => document.querySelectorAll('[data-cue-index]').length === 3 && document.body.innerText.includes('big5.srt'), {
      timeoutMs: 60000,
    });
    assert.equal(await session.run(() => document.querySelector('[aria-label="第 1 条字幕"]').textContent), BIG5_CUES[0]);
    // Read without loss: the notice names the encoding alone.
    assert.equal(
      await session.run(() => document.querySelector('[data-slot="reading-notice"]')?.textContent),
      '字幕按 繁体中文（Big5） 编码读取。以其他编码重新打开…',
    );
    const fileHolds = (bytes, what) =>
      waitUntil(`${what} in ${big5}`, () => fs.readFileSync(big5).equals(bytes), { timeoutMs: 30000 }).catch(() =>
        assert.deepEqual(fs.readFileSync(big5), bytes, what),
      );
    await session.click('[aria-label="第 1 条字幕"]');
    await session.waitFor(() => document.activeElement?.matches('textarea[aria-label="第 1 条字幕"]'));
    await session.run(() => document.activeElement.setSelectionRange(1e6, 1e6));
    // 們 is in Big5: the file stays Big5 with CR LF line ends, and nothing else is written.
    await session.typeInto('textarea[aria-label="第 1 条字幕"]', '們');
    const edited = [`${BIG5_CUES[0]}們`, ...BIG5_CUES.slice(1)];
    await fileHolds(inBig5(big5Srt(edited)), 'the edit in Big5');
    await session.waitFor(() => [...document.querySelectorAll('span')].some((s) => s.textContent === '已保存'), { timeoutMs: 15000 });
    assert.equal(fs.existsSync(kept), false, 'nothing kept while the encoding holds the text');
    // 们 is not: the file becomes UTF-8, still with CR LF, its Big5 bytes kept beside it and said once.
    await session.typeInto('textarea[aria-label="第 1 条字幕"]', '们');
    const unfit = [`${BIG5_CUES[0]}們们`, ...BIG5_CUES.slice(1)];
    await fileHolds(Buffer.from(big5Srt(unfit)), 'the edit in UTF-8');
    await warningSays(session, ['字幕里有 繁体中文（Big5） 编码写不下的字，已改用 UTF-8 保存', kept]);
    assert.equal(await session.run(() => document.querySelector('[role="alert"]')), null);
    assert.ok(fs.readFileSync(kept).equals(inBig5(big5Srt(edited))), `${kept} holds the Big5 bytes`);
    await session.waitFor((k) => document.querySelector('[data-slot="kept-original"]')?.textContent.includes(k), { timeoutMs: 10000 }, kept);
    // The file is UTF-8 now: the reading's notice names Big5 no more.
    await session.waitFor(() => !document.querySelector('[data-slot="reading-notice"]'), { timeoutMs: 10000 });
    saveScreenshot('studio-big5-saved-as-utf8.png', await paintedScreenshot(session));
    // Taking the character back writes the file in Big5 again (byte for byte
    // as before it came), and what was said of UTF-8 goes.
    await pressKeys(session, CTRL, 'z');
    const back = [inBig5(big5Srt(edited)), inBig5(big5Srt(BIG5_CUES))];
    await waitUntil('the file in Big5 again', () => back.some((bytes) => fs.readFileSync(big5).equals(bytes)), { timeoutMs: 30000 });
    await session.waitFor(() => !document.querySelector('[data-slot="notice"] [data-tone="warning"]'), { timeoutMs: 10000 });
    assert.equal(
      await session.run(() => document.querySelector('[data-slot="reading-notice"]')?.textContent),
      '字幕按 繁体中文（Big5） 编码读取。以其他编码重新打开…',
    );
    await session.run(() => document.activeElement?.blur());
  });

  it("keeps the speech page's column in place when the page comes to overflow its area", async () => {
    const { session } = app;
    await clickSidebar(session, '文本转语音');
    const column = () =>
      session.run(() => {
        const scroller = document.querySelector('#main .page-scroll');
        return {
          left: scroller.firstElementChild.getBoundingClientRect().left,
          overflows: scroller.scrollHeight > scroller.clientHeight,
          barRoom: scroller.offsetWidth - scroller.clientWidth,
        };
      });
    const sized = async (height) => {
      await session.setWindowRect({ width: 1200, height });
      return session.waitFor((h) => window.innerHeight === h && !document.querySelector('[data-group][data-resizing]'), {}, height).then(column);
    };
    const tall = await sized(840);
    const tallShot = await paintedScreenshot(session);
    saveScreenshot('speech-fitting-light.png', tallShot);
    const tallThumb = await scrollThumb(session, tallShot);
    const short = await sized(640);
    saveScreenshot('speech-overflowing-light.png', await paintedScreenshot(session));
    assert.deepEqual([tall.overflows, short.overflows], [false, true], 'the page fits at 840 px and overflows at 640 px');
    assert.equal(tall.barRoom, 10, "the bar's room is kept while nothing scrolls");
    assert.equal(short.left, tall.left, 'the column has not moved');
    assert.equal(tallThumb.drawn, 0, 'with nothing to scroll the room is clear');
    await clickSidebar(session, '视频配音');
  });
  it('opens a video with Ctrl+O and steps it with Left and Right, 5 s with Shift', async () => {
    const { session } = app;
    await session.run(() => document.activeElement?.blur());
    await pressKeys(session, CTRL, 'o');
    await session.waitFor(
      () => {
        const video = document.querySelector('[data-slot="video-preview"] video');
        return video?.currentSrc.endsWith('/second.mp4') && video.readyState >= 1;
      },
      { timeoutMs: 60000 },
    );
    await pausedFirst(session);
    await session.run(() => {
      document.querySelector('[data-slot="video-preview"] video').currentTime = 5;
      return true;
    });
    const landed = (t) =>
      session
        .waitFor(
          (target) => {
            const video = document.querySelector('[data-slot="video-preview"] video');
            return !video.seeking && Math.abs(video.currentTime - target) < 0.05;
          },
          { timeoutMs: 10000 },
          t,
        )
        .catch(async (e) => {
          e.message += ` (the player, waiting for ${t} s: ${JSON.stringify(await session.run(playerState))})`;
          throw e;
        });
    await landed(5);
    await pressKeys(session, '\uE014');
    await landed(6);
    await pressKeys(session, SHIFT, '\uE014');
    await landed(11);
    await pressKeys(session, '\uE012');
    await landed(10);
    // In a cue's text box the arrows move the caret only. (Focused from the
    // page: a click on a cue would seek to it.)
    await session.run(() => document.querySelector('[aria-label="第 1 条字幕"]').focus());
    await session.waitFor(() => document.activeElement?.matches('textarea[aria-label="第 1 条字幕"]'));
    await pressKeys(session, '\uE012');
    await sleep(300);
    assert.ok(Math.abs((await videoTime(session)) - 10) < 0.05, 'the picture stayed');
    await session.run(() => document.activeElement?.blur());
  });

  it('takes back a typing, a split and a delete with Ctrl+Z and 编辑 → 撤销, each written into the file, and makes them again', async () => {
    const { session } = app;
    await pressKeys(session, CTRL, SHIFT, 'o');
    await session.waitFor((f) => document.body.innerText.includes(f) && document.querySelectorAll('[data-cue-index]').length === 4, {
      timeoutMs: 60000,
    }, 'edit.srt');
    const original = fs.readFileSync(editSrt);
    const fileIs = async (bytes, what) => {
      const end = Date.now() + 15000;
      while (!fs.readFileSync(editSrt).equals(bytes) && Date.now() < end) await sleep(100);
      assert.equal(fs.readFileSync(editSrt, 'utf8'), bytes.toString('utf8'), what);
    };
    const texts = () =>
      session.run(() =>
        [...document.querySelectorAll('[data-cue-index]')].map((row) =>
          (row.querySelector('textarea')?.value ?? row.querySelector('[data-slot="cue-text"]').textContent).replace(/\u200b$/u, ''),
        ),
      );

    // Typed into the first cue, the second split at its sentences, the fourth (now fifth) deleted.
    await session.click('[aria-label="第 1 条字幕"]');
    await session.waitFor(() => document.activeElement?.matches('textarea[aria-label="第 1 条字幕"]'));
    await session.run(() => document.activeElement.setSelectionRange(1e6, 1e6));
    await session.typeInto('textarea[aria-label="第 1 条字幕"]', '啊');
    await session.click('[aria-label="第 2 条字幕"]');
    await clickEnabledButton(session, '按句拆开', '[data-cue-index="1"]');
    await session.waitFor(() => document.querySelectorAll('[data-cue-index]').length === 5);
    await session.click('[aria-label="第 5 条字幕"]');
    await clickEnabledButton(session, '删除这条', '[data-cue-index="4"]');
    const edited = ['第一句啊', '今天的天气非常好，我们一起去公园散步吧。', '公园里有很多人在跑步和打太极拳！', '第三句'];
    assert.deepEqual(await texts(), edited);
    await session.waitFor(() => [...document.querySelectorAll('span')].some((s) => s.textContent === '已保存'), { timeoutMs: 15000 });
    const editedBytes = fs.readFileSync(editSrt);
    assert.ok(!editedBytes.equals(original), 'the edits are in the file');

    // Three Ctrl+Z: the last from the cue the one before brought back.
    for (let i = 0; i < 3; i++) await pressKeys(session, CTRL, 'z');
    await fileIs(original, 'three undos bring the file back byte for byte');
    assert.deepEqual(await texts(), ['第一句', EDIT_SRT.split('\n')[6], '第三句', '第四句']);
    // The typed cue shows, with the keys and the caret where the typing was.
    assert.deepEqual(
      await session.run(() => [document.activeElement?.getAttribute('aria-label'), document.activeElement?.selectionStart]),
      ['第 1 条字幕', 3],
    );
    for (let i = 0; i < 3; i++) await pressKeys(session, CTRL, SHIFT, 'z');
    await fileIs(editedBytes, 'three redos bring the changes back');
    assert.deepEqual(await texts(), edited);

    // The same through the 编辑 menu, whose items say their keys.
    const openEdit = async () => {
      await clickButton(session, '编辑');
      await session.waitFor(() => [...document.querySelectorAll('[role="menu"]')].some((m) => m.textContent.includes('撤销')));
    };
    await session.run(() => document.activeElement?.blur());
    await openEdit();
    saveScreenshot('menu-edit-light.png', await paintedScreenshot(session));
    const items = await session.run(() =>
      [...document.querySelectorAll('[role="menu"] [role="menuitem"]')].map((item) => [item.textContent, item.hasAttribute('data-disabled')]),
    );
    assert.deepEqual(items, [
      ['撤销Ctrl+Z', false],
      ['重做Ctrl+Shift+Z', true],
    ]);
    for (let i = 0; i < 3; i++) {
      if (i > 0) await openEdit();
      await session.clickXPath('//div[@role="menuitem" and starts-with(normalize-space(.), "撤销")]');
      await session.waitFor(() => document.querySelectorAll('[role="menu"]').length === 0);
    }
    await fileIs(original, 'three 撤销 bring the file back byte for byte');
    await openEdit();
    assert.deepEqual(
      await session.run(() => [...document.querySelectorAll('[role="menu"] [role="menuitem"]')].map((item) => item.hasAttribute('data-disabled'))),
      [true, false],
    );
    await pressKeys(session, '\uE00C');
    // F10 opens the 文件 menu, which says its keys too, here in the dark theme.
    await useTheme(session, 'dark');
    await pressKeys(session, '\uE03A');
    await session.waitFor(() => [...document.querySelectorAll('[role="menu"]')].some((m) => m.textContent.includes('Ctrl+Shift+O')));
    saveScreenshot('menu-file-dark.png', await paintedScreenshot(session));
    assert.match(await session.run(() => document.querySelector('[role="menu"]').textContent), /选择本地视频…Ctrl\+O选择字幕…Ctrl\+Shift\+O/);
    await pressKeys(session, '\uE00C');
    await useTheme(session, 'light');
  });

  // The cue texts the list shows, once all its rows are in.
  const shownTexts = (session) =>
    session.run(() =>
      [...document.querySelectorAll('[data-cue-index]')].map((row) =>
        (row.querySelector('textarea')?.value ?? row.querySelector('[data-slot="cue-text"]').textContent).replace(/\u200b$/u, ''),
      ),
    );
  const openNext = async (session, name, count) => {
    await clickEnabledButton(session, '选择');
    await session.waitFor(
      (f, n) => document.body.innerText.includes(f) && document.querySelectorAll('[data-cue-index]').length === n,
      { timeoutMs: 60000 },
      name,
      count,
    );
  };
  const readingNotice = (session) => session.run(() => document.querySelector('[data-slot="reading-notice"]')?.textContent ?? null);
  // Types at the end of cue `n`'s text and waits until the file changed.
  const typeAtEnd = async (session, n, typed, file, before) => {
    const label = `第 ${n} 条字幕`;
    await session.run((l) => document.querySelector(`[aria-label="${l}"]`).focus(), label);
    await session.waitFor((l) => document.activeElement?.matches(`textarea[aria-label="${l}"]`), {}, label);
    await session.run(() => document.activeElement.setSelectionRange(1e6, 1e6));
    await session.typeInto(`textarea[aria-label="${label}"]`, typed);
    await waitUntil(`${file} written`, () => !fs.readFileSync(file).equals(before), { timeoutMs: 30000 });
    await session.waitFor(() => [...document.querySelectorAll('span')].some((s) => s.textContent === '已保存'), { timeoutMs: 15000 });
    await session.run(() => document.activeElement?.blur());
  };

  it('reads an English subtitle from Windows as written, and typing into its first cue changes that line alone, in windows-1252', async () => {
    const { session } = app;
    const file = legacy['english.srt'];
    const before = fs.readFileSync(file);
    await openNext(session, 'english.srt', 60);
    assert.deepEqual(await shownTexts(session), Array.from({ length: 60 }, (_, i) => ENGLISH[i % ENGLISH.length]));
    assert.equal(await readingNotice(session), '字幕按 西欧（Windows-1252） 编码读取。以其他编码重新打开…');
    await screenshotsAtBothSizes(session, 'studio-windows-1252-english', saveScreenshot);
    await typeAtEnd(session, 1, ' ok', file, before);
    onlyLineChanged(before, fs.readFileSync(file), 2, inEncoding(`${ENGLISH[0]} ok\r\n`, 'cp1252'), 'english.srt');
    assert.equal(await session.run(() => document.querySelector('[role="alert"]')), null, 'no failure');
    assert.equal(await session.run(() => document.querySelector('[data-slot="notice"]')), null, 'nothing else to tell');
  });

  it('reads Spanish and Portuguese subtitles from Windows with ¡ ¿ ñ ã ç as written', async () => {
    const { session } = app;
    for (const [name, lines] of [
      ['spanish.srt', SPANISH],
      ['portuguese.srt', PORTUGUESE],
    ]) {
      await openNext(session, name, 20);
      assert.deepEqual(await shownTexts(session), Array.from({ length: 20 }, (_, i) => lines[i % lines.length]), name);
      assert.equal(await readingNotice(session), '字幕按 西欧（Windows-1252） 编码读取。以其他编码重新打开…', name);
    }
    saveScreenshot('studio-windows-1252-portuguese.png', await paintedScreenshot(session));
  });

  it('changes one text line of a Shift_JIS file padded with ideographic spaces, and of a UTF-8 file with gaps and blanks', async () => {
    const { session } = app;
    const japanese = legacy['japanese.srt'];
    const before = fs.readFileSync(japanese);
    await openNext(session, 'japanese.srt', 3);
    assert.deepEqual(await shownTexts(session), JAPANESE);
    await typeAtEnd(session, 2, 'ね', japanese, before);
    onlyLineChanged(before, fs.readFileSync(japanese), 6, inEncoding(`\u3000${JAPANESE[1]}ね\u3000\r\n`, 'shift_jis'), 'japanese.srt');

    const gaps = legacy['gaps.srt'];
    const was = fs.readFileSync(gaps);
    await openNext(session, 'gaps.srt', 3);
    assert.deepEqual(await shownTexts(session), ['第一句', '第二句\n第二句的第二行', '第三句']);
    await typeAtEnd(session, 2, '呢', gaps, was);
    onlyLineChanged(was, fs.readFileSync(gaps), 7, Buffer.from('第二句的第二行呢 \n'), 'gaps.srt');
  });

  it('reads a file again in the encoding chosen in 文件 → 以其他编码重新打开…, and saves it back in that encoding', async () => {
    const { session } = app;
    const file = legacy['polish.srt'];
    const before = fs.readFileSync(file);
    await openNext(session, 'polish.srt', 3);
    assert.deepEqual(await shownTexts(session), POLISH);
    assert.equal(await readingNotice(session), '字幕按 西欧（Windows-1252） 编码读取。以其他编码重新打开…');
    const dialog = () => session.run(() => document.querySelector('[data-slot="encoding-choice"]')?.textContent ?? null);
    const listed = () =>
      session.run(() =>
        [...document.querySelectorAll('[data-slot="encoding-choice"] input[type="radio"]')].map((r) => [r.value, r.checked]),
      );

    // The notice's own link asks the same question; Esc leaves everything as it is.
    await clickButton(session, '以其他编码重新打开…');
    await session.waitFor(() => document.querySelectorAll('[data-slot="encoding-choice"] input[type="radio"]').length > 0, { timeoutMs: 30000 });
    await pressKeys(session, '\uE00C');
    await session.waitFor(() => !document.querySelector('[data-slot="encoding-choice"]'));

    await clickButton(session, '文件');
    await session.waitFor(() => [...document.querySelectorAll('[role="menu"]')].some((m) => m.textContent.includes('以其他编码重新打开')));
    await session.clickXPath('//div[@role="menuitem" and starts-with(normalize-space(.), "以其他编码重新打开")]');
    await session.waitFor(() => document.querySelectorAll('[data-slot="encoding-choice"] input[type="radio"]').length > 0, { timeoutMs: 30000 });
    const choices = await listed();
    // The likely ones first, the one read now chosen to begin with.
    assert.deepEqual(choices[0], ['windows-1252', true]);
    assert.ok(choices.findIndex(([e]) => e === 'windows-1250') < choices.findIndex(([e]) => e === 'UTF-8'), JSON.stringify(choices));
    assert.match(await dialog(), /可能的编码西欧（Windows-1252）当前Mój brat jest w domu\./);
    for (const theme of ['dark', 'light']) {
      await useTheme(session, theme);
      saveScreenshot(`studio-${theme}-reopen-in-encoding.png`, await paintedScreenshot(session));
    }
    await session.click('[data-slot="encoding-choice"] input[value="windows-1250"]');
    await clickButton(session, '重新打开');
    await session.waitFor(() => !document.querySelector('[data-slot="encoding-choice"]'));
    await session.waitFor(
      () => document.querySelector('[data-slot="reading-notice"]')?.textContent.includes('中欧（Windows-1250）'),
      { timeoutMs: 30000 },
    );
    assert.deepEqual(await shownTexts(session), POLISH);

    // ś is in windows-1250 alone: the file stays windows-1250.
    await typeAtEnd(session, 3, ' Ktoś?', file, before);
    onlyLineChanged(before, fs.readFileSync(file), 10, inEncoding(`${POLISH[2]} Ktoś?\r\n`, 'cp1250'), 'polish.srt');
    assert.equal(await session.run(() => document.querySelector('[data-slot="notice"]')), null, 'no UTF-8 written');
    saveScreenshot('studio-light-reopened-windows-1250.png', await paintedScreenshot(session));
  });

  it('names the encodings that read a file about as well, and lists them first in the question', async () => {
    const { session } = app;
    await openNext(session, 'greek.srt', 40);
    assert.deepEqual(await shownTexts(session), GREEK);
    assert.equal(await readingNotice(session), '字幕按 希腊文（Windows-1253） 编码读取，也可能是 希腊文（ISO-8859-7）。以其他编码重新打开…');
    await clickButton(session, '以其他编码重新打开…');
    await session.waitFor(() => document.querySelectorAll('[data-slot="encoding-choice"] input[type="radio"]').length > 0, { timeoutMs: 30000 });
    const first = await session.run(() =>
      [...document.querySelectorAll('[data-slot="encoding-choice"] input[type="radio"]')].slice(0, 2).map((r) => r.value),
    );
    assert.deepEqual(first, ['windows-1253', 'ISO-8859-7']);
    saveScreenshot('studio-light-close-encodings.png', await paintedScreenshot(session));
    await pressKeys(session, '\uE00C');
    await session.waitFor(() => !document.querySelector('[data-slot="encoding-choice"]'));
  });
});

describe('an MKV with embedded subtitle tracks in the studio', () => {
  let app;
  before(async () => {
    const home = makeHome();
    const videos = path.join(home, 'Videos');
    const clip = makeClip(path.join(videos, 'base.mp4'), { seconds: 4 });
    const zh = path.join(videos, 'zh.srt');
    const en = path.join(videos, 'en.srt');
    fs.writeFileSync(zh, SRT);
    fs.writeFileSync(en, '1\n00:00:00,500 --> 00:00:02,000\nThe first line\n');
    const mkv = makeMkvWithSubtitles(path.join(videos, 'tracks.mkv'), clip, [zh, en]);
    // The tracks named as films name them: a Chinese track titled in Chinese, an English one in English.
    const named = path.join(videos, 'named.mkv');
    execFileSync('ffmpeg', [
      ...['-hide_banner', '-loglevel', 'error', '-y', '-i', mkv, '-map', '0', '-c', 'copy'],
      ...['-metadata:s:s:0', 'language=chi', '-metadata:s:s:0', 'title=中文'],
      ...['-metadata:s:s:1', 'language=eng', '-metadata:s:s:1', 'title=English'],
      named,
    ]);
    app = await launchWithFiles(home, [named, named]);
  });
  after(async () => {
    await app?.close();
  });

  it('loads in the player each time the page is shown again, without a media error', async () => {
    const { session } = app;
    // Every error of a media element, even one the page retries past.
    await session.run(() => {
      window.__mediaErrors = [];
      document.addEventListener(
        'error',
        (event) => {
          if (event.target instanceof HTMLMediaElement) window.__mediaErrors.push(event.target.error?.code ?? 0);
        },
        true,
      );
    });
    await clickEnabledButton(session, '选择本地视频');
    // Without a way for the web view to take the text tracks, most loads of such a file failed.
    for (let round = 0; round < 5; round++) {
      await session.waitFor(
        () => document.querySelector('[data-slot="video-preview"] video')?.readyState >= 1 || window.__mediaErrors.length > 0,
        { timeoutMs: 30000 },
      );
      assert.deepEqual(await session.run(() => window.__mediaErrors), [], `load ${round + 1}`);
      await clickSidebar(session, '视频提取字幕');
      await clickSidebar(session, '视频配音');
    }
  });

  it('names each track once in the 内嵌字幕 select and shows the track chosen', async () => {
    const { session } = app;
    await clickEnabledButton(session, '选择本地视频');
    await session.waitFor(() => document.querySelector('[data-slot="video-preview"] video')?.readyState >= 1, { timeoutMs: 60000 });
    await clickEnabledButton(session, '从视频提取');
    const select = () =>
      session.run(() => {
        const element = document.querySelector('select[aria-label="内嵌字幕"]');
        return (
          element && {
            options: [...element.options].filter((o) => o.value !== '').map((o) => o.textContent),
            shown: element.selectedOptions[0]?.textContent ?? '',
            disabled: element.disabled,
          }
        );
      });
    await session.waitFor(() => document.querySelector('select[aria-label="内嵌字幕"]:not([disabled])'), { timeoutMs: 60000 });
    assert.deepEqual(await select(), { options: ['中文', '英语 · English'], shown: '中文', disabled: false });
    assert.equal(await session.run(() => document.querySelector('p[role="status"]')?.textContent), '已提取字幕：中文');
    // 英语 chosen: the English track is extracted and shown as chosen.
    await session.run(() => {
      const element = document.querySelector('select[aria-label="内嵌字幕"]');
      [...element.options].find((o) => o.textContent === '英语 · English').dataset.e2e = 'english';
    });
    await session.click('select[aria-label="内嵌字幕"] option[data-e2e="english"]');
    await session.waitFor(() => document.querySelector('[aria-label="第 1 条字幕"]')?.textContent === 'The first line', { timeoutMs: 60000 });
    await session.waitFor(() => document.querySelector('select[aria-label="内嵌字幕"]:not([disabled])'), { timeoutMs: 60000 });
    assert.deepEqual(await select(), { options: ['中文', '英语 · English'], shown: '英语 · English', disabled: false });
    await session.run(() => document.querySelector('select[aria-label="内嵌字幕"]').scrollIntoView({ block: 'center' }));
    saveScreenshot('studio-embedded-track-english.png', await paintedScreenshot(session));
  });
});
