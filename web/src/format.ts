// Formatting shared by the screens; numbers, dates and sizes by language live with the languages.
export { formatBytes, formatDate, formatDay, formatNumber, formatTime } from "./i18n";

// Milliseconds as minutes ":" two-digit seconds, rounded to seconds, never below 0.
export function formatDuration(ms: number): string {
  const seconds = Math.max(0, Math.round(ms / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}
