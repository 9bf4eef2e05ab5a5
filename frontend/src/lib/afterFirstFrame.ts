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

/**
 * Runs `run` once the page's next frame is on screen: the animation frame
 * after that frame's own comes only when it has been shown. A hidden page
 * gets no animation frames, so there it runs at once.
 */
export function afterFrameShown(run: () => void) {
  if (document.visibilityState !== "visible") {
    run();
    return;
  }
  requestAnimationFrame(() => {
    requestAnimationFrame(() => run());
  });
}
