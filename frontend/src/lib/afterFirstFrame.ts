/**
 * Runs `run` once the page's next frame has been painted: an animation frame
 * comes just before that paint, and a task queued from it runs just after.
 * A hidden page gets no animation frames, so there it runs at once.
 */
export function afterFirstFrame(run: () => void) {
  if (document.visibilityState !== "visible") {
    run();
    return;
  }
  requestAnimationFrame(() => {
    setTimeout(run, 0);
  });
}
