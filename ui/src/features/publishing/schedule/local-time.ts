// Turns a local date and time in a time zone into the instants at which it
// occurs there, from the zone data the Intl runtime carries: none when the
// clocks skip over it, two when they go back across it.

const formatters = new Map<string, Intl.DateTimeFormat>();

function zoneFormatter(zone: string): Intl.DateTimeFormat {
  let f = formatters.get(zone);
  if (!f) {
    f = new Intl.DateTimeFormat("en-US", {
      timeZone: zone,
      hourCycle: "h23",
      year: "numeric",
      month: "2-digit",
      day: "2-digit",
      hour: "2-digit",
      minute: "2-digit",
      second: "2-digit",
    });
    formatters.set(zone, f);
  }
  return f;
}

// The zone's offset from UTC at an instant, in milliseconds.
function offsetAt(instant: number, zone: string): number {
  const parts: Record<string, number> = {};
  for (const p of zoneFormatter(zone).formatToParts(new Date(instant))) if (p.type !== "literal") parts[p.type] = Number(p.value);
  const part = (type: string) => parts[type] ?? 0;
  const asUtc = Date.UTC(part("year"), part("month") - 1, part("day"), part("hour"), part("minute"), part("second"));
  return asUtc - Math.floor(instant / 1000) * 1000;
}

const DAY = 86_400_000;

// date "YYYY-MM-DD", time "HH:MM"; the instants in ascending order. An unknown
// zone or a malformed date has no instant.
export function localTimeInstants(date: string, time: string, zone: string): number[] {
  const d = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  const h = /^(\d{2}):(\d{2})$/.exec(time);
  if (!d || !h) return [];
  const [year, month, day, hour, minute] = [d[1], d[2], d[3], h[1], h[2]].map(Number) as [number, number, number, number, number];
  const wall = Date.UTC(year, month - 1, day, hour, minute);
  const back = new Date(wall);
  if (back.getUTCMonth() !== month - 1 || back.getUTCDate() !== day || hour > 23 || minute > 59) return [];
  try {
    // Any offset the zone uses around this day is one of these two; each
    // candidate counts only when it reads back as the same wall time.
    const offsets = new Set([offsetAt(wall - DAY, zone), offsetAt(wall + DAY, zone)]);
    const found = new Set<number>();
    for (const offset of offsets) {
      const instant = wall - offset;
      if (offsetAt(instant, zone) === offset) found.add(instant);
    }
    return [...found].sort((a, b) => a - b);
  } catch {
    return [];
  }
}
