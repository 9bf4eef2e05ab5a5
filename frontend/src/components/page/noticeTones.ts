/** The colours of a notice of each tone, in both themes. */
export const NOTICE_TONE_CLASSES = {
  neutral: "border-border bg-muted text-muted-foreground",
  success:
    "border-emerald-600/30 bg-emerald-600/10 text-emerald-700 dark:border-emerald-400/30 dark:bg-emerald-400/10 dark:text-emerald-400",
  warning:
    "border-amber-600/30 bg-amber-500/10 text-amber-800 dark:border-amber-400/30 dark:bg-amber-400/10 dark:text-amber-300",
} as const;
