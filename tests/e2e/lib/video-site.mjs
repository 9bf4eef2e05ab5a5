// A loopback "video site": one page that names an MP4 (served with Range
// answers) and its caption tracks, as yt-dlp's generic extractor reads them.
import fs from 'node:fs';
import http from 'node:http';
import { once } from 'node:events';

// `tracks`: [{ lang, label, vtt }]. Answers { server, link } once listening.
export async function serveVideoSite(clip, { title, tracks = [] }) {
  const body = fs.readFileSync(clip);
  const vtt = new Map(tracks.map((t) => [`/media/${t.lang}.vtt`, t.vtt]));
  const page = `<!DOCTYPE html>
<html><head><title>${title}</title></head><body>
<video controls><source src="/media/clip.mp4" type="video/mp4">
${tracks.map((t) => `<track kind="subtitles" srclang="${t.lang}" label="${t.label}" src="/media/${t.lang}.vtt">`).join('\n')}</video>
</body></html>`;
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname === '/watch') {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      res.end(page);
    } else if (vtt.has(url.pathname)) {
      res.writeHead(200, { 'content-type': 'text/vtt; charset=utf-8' });
      res.end(vtt.get(url.pathname));
    } else if (url.pathname === '/media/clip.mp4') {
      const range = /bytes=(\d+)-(\d*)/.exec(req.headers.range ?? '');
      if (range) {
        const start = Number(range[1]);
        const end = range[2] ? Number(range[2]) : body.length - 1;
        res.writeHead(206, {
          'content-type': 'video/mp4',
          'content-range': `bytes ${start}-${end}/${body.length}`,
          'content-length': end - start + 1,
          'accept-ranges': 'bytes',
        });
        res.end(body.subarray(start, end + 1));
      } else {
        res.writeHead(200, { 'content-type': 'video/mp4', 'content-length': body.length, 'accept-ranges': 'bytes' });
        res.end(body);
      }
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return { server, link: `http://127.0.0.1:${server.address().port}/watch?v=abcdefghijk` };
}
