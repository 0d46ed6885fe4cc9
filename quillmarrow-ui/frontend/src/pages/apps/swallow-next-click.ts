// After a press outside an open popover closes it, the click that the same press makes
// must not also activate whatever lies under the pointer (a row, another control).
const AFTER_RELEASE_MS = 1000;
const AFTER_PRESS_MS = 5000;

/** Eats the next click anywhere in the window; gives up 1 s after release, on cancel, or 5 s after the press. */
export function swallowNextClick(target: Window = window): () => void {
  let releaseTimer: ReturnType<typeof setTimeout> | null = null;
  const pressTimer = setTimeout(() => end(), AFTER_PRESS_MS);
  const onClick = (event: MouseEvent) => {
    event.preventDefault();
    event.stopPropagation();
    event.stopImmediatePropagation();
    end();
  };
  const onRelease = () => {
    if (releaseTimer) clearTimeout(releaseTimer);
    releaseTimer = setTimeout(() => end(), AFTER_RELEASE_MS);
  };
  const onCancel = () => end();
  function end() {
    clearTimeout(pressTimer);
    if (releaseTimer) clearTimeout(releaseTimer);
    target.removeEventListener("click", onClick, true);
    target.removeEventListener("pointerup", onRelease, true);
    target.removeEventListener("pointercancel", onCancel, true);
  }
  target.addEventListener("click", onClick, true);
  target.addEventListener("pointerup", onRelease, true);
  target.addEventListener("pointercancel", onCancel, true);
  return end;
}
