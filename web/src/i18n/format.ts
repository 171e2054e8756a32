// Numbers, dates, times and sizes as the interface language writes them.
import type { Language } from "./index";

// How message times are written: the language's habit, 12-hour or 24-hour.
export type Clock = "auto" | "h12" | "h24";

export function formatNumber(lang: Language, value: number, maximumFractionDigits?: number): string {
  return new Intl.NumberFormat(lang, maximumFractionDigits === undefined ? undefined : { maximumFractionDigits }).format(value);
}

// Dates of lists (devices, events), from Unix seconds: medium date and short time.
export function formatDate(lang: Language, unixSeconds: number): string {
  return new Intl.DateTimeFormat(lang, { dateStyle: "medium", timeStyle: "short" }).format(new Date(unixSeconds * 1000));
}

// A message time: two-digit hour and minute, 12- or 24-hour by the clock preference.
export function formatTime(lang: Language, time: number | Date, clock: Clock = "auto"): string {
  const options: Intl.DateTimeFormatOptions = { hour: "2-digit", minute: "2-digit" };
  if (clock === "h12") options.hour12 = true;
  else if (clock === "h24") options.hourCycle = "h23";
  return new Intl.DateTimeFormat(lang, options).format(time);
}

// A day label of the usage page: numeric day and short month, in UTC.
export function formatDay(lang: Language, time: number | Date): string {
  return new Intl.DateTimeFormat(lang, { day: "numeric", month: "short", timeZone: "UTC" }).format(time);
}

const FRENCH_UNITS = ["o", "Ko", "Mo", "Go"] as const;
const UNITS = ["B", "KB", "MB", "GB"] as const;

export function formatBytes(lang: Language, bytes: number): string {
  const units = lang.startsWith("fr") ? FRENCH_UNITS : UNITS;
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${formatNumber(lang, value, unit === 0 ? 0 : 1)} ${units[unit]}`;
}
