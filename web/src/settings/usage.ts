// The usage page's figures: the local day number, the last 30 days, and the bar scales.

export const DAY_SECONDS = 86_400;

export interface UsageStats {
  sent: number;
  received: number;
  files: number;
  file_bytes: number;
  days: Record<string, [number, number]>;
  hours: number[];
  top: [string, number][];
}

export function takeUsage(reply: unknown): UsageStats | null {
  if (typeof reply !== "object" || reply === null) return null;
  const r = reply as Partial<UsageStats>;
  const n = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
  const hours = Array.from({ length: 24 }, (_, h) => n(Array.isArray(r.hours) ? r.hours[h] : 0));
  return {
    sent: n(r.sent),
    received: n(r.received),
    files: n(r.files),
    file_bytes: n(r.file_bytes),
    days: typeof r.days === "object" && r.days !== null ? r.days : {},
    hours,
    top: Array.isArray(r.top) ? r.top.filter((e) => Array.isArray(e) && typeof e[0] === "string") : [],
  };
}

// Days since 1970-01-01 on the local calendar; `offsetSeconds` east of UTC positive.
export function localDay(nowSeconds: number, offsetSeconds: number): number {
  return Math.floor((nowSeconds + offsetSeconds) / DAY_SECONDS);
}

// The 30 days from today − 29 to today, each with [sent, received] or zeros.
export function lastThirtyDays(days: UsageStats["days"], today: number): { day: number; sent: number; received: number }[] {
  return Array.from({ length: 30 }, (_, i) => {
    const day = today - 29 + i;
    const entry = days[String(day)];
    const [sent, received] = Array.isArray(entry) ? entry : [0, 0];
    return { day, sent: Number(sent) || 0, received: Number(received) || 0 };
  });
}

// The divisor of a chart: its largest value, at least 1.
export function scaleOf(values: readonly number[]): number {
  return Math.max(1, ...values);
}
