// Output on its way into the widget. The widget parses what it is given in
// slices between frames and throws away writes once 50 MB wait unparsed, so
// a program that prints faster than the widget parses would lose output:
// here at most `limit` bytes are handed over unparsed at a time and the rest
// waits, in order, until the widget has taken what it holds.
export type WidgetWrite = (data: Uint8Array, done: () => void) => void;

// Enough for the widget to keep parsing between two write callbacks.
export const IN_WIDGET_LIMIT = 4 * 1024 * 1024;

// `taken`, when given with the data, is called once the widget has parsed it.
export type QueuedWrite = (data: Uint8Array, taken?: () => void) => void;

export function writeQueue(write: WidgetWrite, limit = IN_WIDGET_LIMIT): QueuedWrite {
  let waiting: Waiting[] = [];
  let next = 0;
  let inWidget = 0;
  const send = (data: Uint8Array, taken: (() => void) | undefined) => {
    inWidget += data.length;
    write(data, () => {
      inWidget -= data.length;
      taken?.();
      drain();
    });
  };
  const drain = () => {
    while (next < waiting.length && inWidget < limit) {
      const { data, taken } = waiting[next]!;
      waiting[next++] = EMPTY;
      send(data, taken);
    }
    if (next === waiting.length) {
      waiting = [];
      next = 0;
    }
  };
  return (data, taken) => {
    if (data.length === 0) return taken?.();
    if (next === waiting.length && inWidget < limit) send(data, taken);
    else waiting.push({ data, taken });
  };
}

interface Waiting {
  data: Uint8Array;
  taken: (() => void) | undefined;
}

const EMPTY: Waiting = { data: new Uint8Array(0), taken: undefined };
