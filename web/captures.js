// The screen's captures: a PNG screenshot of the frame shown, and the screen as a WebM video.
// What is captured is named after state.program; state.recording and state.saved say what is
// being recorded and what was saved last, and the page's show_status puts them on its status line.

let page = null;  // { canvas, screenshot_button, record_button, state, say, show_status }
let screenshots = 0;

// The screen as a WebM video (VP9, or VP8 where that is what the browser offers), recorded from
// the canvas from one press of the record button to the next, then saved as PROGRAM-001.webm,
// PROGRAM-002.webm, ... (numbered in the page's session) and linked from the status line.
let recorder = null;
let saved = null;  // the object URL of the last video saved
let recordings = 0;
function video_type() {
  if (typeof MediaRecorder === 'undefined' || !page.canvas.captureStream) return null;
  return ['video/webm;codecs=vp9', 'video/webm;codecs=vp8'].find((type) =>
    MediaRecorder.isTypeSupported(type)) ?? null;
}
function show_recording() {
  const { record_button, state } = page;
  record_button.textContent = state.recording ? 'Stop recording' : 'Record';
  record_button.setAttribute('aria-pressed', String(state.recording !== null));
  page.show_status();
}
function save_video(blob, name) {
  if (saved) URL.revokeObjectURL(saved);
  saved = URL.createObjectURL(blob);
  page.state.saved = name;
  show_recording();
  const link = document.createElement('a');
  link.href = saved;
  link.download = name;
  link.click();
}
function record() {
  const { canvas, state, say } = page;
  if (recorder) {
    recorder.stop();
    return;
  }
  const type = video_type();
  if (!type) {
    say('This browser cannot record the screen as a WebM video.');
    return;
  }
  const name = `${state.program}-${String(++recordings).padStart(3, '0')}.webm`;
  const stream = canvas.captureStream();
  const chunks = [];
  const video = new MediaRecorder(stream, { mimeType: type });
  video.addEventListener('dataavailable', (event) => {
    if (event.data.size) chunks.push(event.data);
  });
  video.addEventListener('error', (event) =>
    say(`${name}: ${event.error?.message ?? 'the recording failed'}`));
  video.addEventListener('stop', () => {
    for (const track of stream.getTracks()) track.stop();
    recorder = null;
    state.recording = null;
    save_video(new Blob(chunks, { type: video.mimeType || 'video/webm' }), name);
  });
  video.start();
  recorder = video;
  state.recording = name;
  show_recording();
}

// The address of the last video saved (null before the first).
export function saved_url() {
  return saved;
}

// The capture buttons of `parts` set going.
export function set_up_captures(parts) {
  page = parts;
  const { canvas, screenshot_button, record_button, state } = page;
  screenshot_button.addEventListener('click', () => {
    // The canvas holds the frame at the machine's own resolution; only its display is scaled.
    canvas.toBlob((blob) => {
      const link = document.createElement('a');
      link.href = URL.createObjectURL(blob);
      link.download = `${state.program}-${String(++screenshots).padStart(3, '0')}.png`;
      link.click();
      setTimeout(() => URL.revokeObjectURL(link.href), 0);
    }, 'image/png');
  });
  record_button.addEventListener('click', record);
}
