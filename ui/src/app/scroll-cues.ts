// Marks sideways-scrolling elements with data-cue ("start", "end" or both)
// so the stylesheet can show which edges hide content.
const WATCHED = '[data-slot="table-container"], [role="tablist"], [data-scroll-cue]';

export function cueOf(scrollWidth: number, clientWidth: number, scrollLeft: number): string | null {
  const overflow = scrollWidth - clientWidth;
  if (overflow <= 1) return null;
  const words = [scrollLeft > 1 && "start", scrollLeft < overflow - 1 && "end"].filter(Boolean);
  return words.length ? words.join(" ") : null;
}

function update(element: Element) {
  const cue = cueOf(element.scrollWidth, element.clientWidth, element.scrollLeft);
  if (cue === null) {
    if (element.hasAttribute("data-cue")) element.removeAttribute("data-cue");
  } else if (element.getAttribute("data-cue") !== cue) {
    element.setAttribute("data-cue", cue);
  }
}

export function installScrollCues() {
  if (typeof document === "undefined" || !document.body) return;
  const all = () => document.querySelectorAll(WATCHED).forEach(update);
  let frame = 0;
  const schedule = () => {
    cancelAnimationFrame(frame);
    frame = requestAnimationFrame(all);
  };
  document.addEventListener(
    "scroll",
    (event) => {
      if (event.target instanceof Element && event.target.matches(WATCHED)) update(event.target);
    },
    true,
  );
  addEventListener("resize", schedule);
  new MutationObserver(schedule).observe(document.body, { childList: true, subtree: true });
  all();
}
