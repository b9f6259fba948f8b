// A small player that feeds the browser itself (Media Source Extensions) as many sites' players
// do: each file is fetched in pieces, by a range in the query ("range=a-b" or
// "bytestart=a&byteend=b") or by a Range header, and appended to its own source buffer.
'use strict';

const PIECE_BYTES = 256 * 1024;

function pieceOf(track, first, last) {
  if (track.by === 'header') return fetch(track.url, { headers: { Range: `bytes=${first}-${last}` } });
  const separator = track.url.includes('?') ? '&' : '?';
  const query = track.by === 'bytes' ? `bytestart=${first}&byteend=${last}` : `range=${first}-${last}`;
  return fetch(`${track.url}${separator}${query}`);
}

function append(buffer, bytes) {
  return new Promise((resolve, reject) => {
    buffer.addEventListener('updateend', resolve, { once: true });
    buffer.addEventListener('error', reject, { once: true });
    buffer.appendBuffer(bytes);
  });
}

// Pieces one after the other until one comes back short, or the server says the file has ended.
async function feed(source, track) {
  const buffer = source.addSourceBuffer(track.type);
  for (let first = 0; ; first += PIECE_BYTES) {
    const response = await pieceOf(track, first, first + PIECE_BYTES - 1);
    if (response.status === 416) return;
    if (!response.ok) throw new Error(`${track.url} ${first}: ${response.status}`);
    const bytes = await response.arrayBuffer();
    if (bytes.byteLength > 0) await append(buffer, bytes);
    if (bytes.byteLength < PIECE_BYTES) return;
  }
}

// Plays `tracks` ({url, type, by}) side by side in `video`: one file with both, or a video-only
// and an audio-only file.
function playInPieces(video, tracks) {
  const source = new MediaSource();
  video.src = URL.createObjectURL(source);
  source.addEventListener('sourceopen', async () => {
    await Promise.all(tracks.map((track) => feed(source, track)));
    source.endOfStream();
  }, { once: true });
}
