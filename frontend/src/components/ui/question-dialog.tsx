/**
 * The frame of the page's own questions (an alert dialog in the shadcn
 * style): a dimmed page, a centred box with its title, its text and a row of
 * answers. Closing it without an answer (Esc, the cancel button) calls
 * `onDismiss`.
 */
import * as AlertDialog from "@radix-ui/react-alert-dialog";
import type { LucideIcon } from "lucide-react";
import type { ReactNode } from "react";

export interface QuestionDialogProps {
  open: boolean;
  onDismiss(): void;
  /** Marks the box for tests and styles. */
  slot: string;
  children: ReactNode;
}

export function QuestionDialog({ open, onDismiss, slot, children }: QuestionDialogProps) {
  return (
    <AlertDialog.Root
      open={open}
      onOpenChange={(next) => {
        if (!next) onDismiss();
      }}
    >
      <AlertDialog.Portal>
        <AlertDialog.Overlay className="fixed inset-0 z-50 bg-black/40" />
        <AlertDialog.Content
          data-slot={slot}
          className="fixed top-1/2 left-1/2 z-50 flex w-[min(32rem,calc(100vw-2rem))] -translate-x-1/2 -translate-y-1/2 flex-col gap-3 rounded-lg border border-border bg-background p-5 text-sm text-foreground shadow-lg"
        >
          {children}
        </AlertDialog.Content>
      </AlertDialog.Portal>
    </AlertDialog.Root>
  );
}

/**
 * The title line of a question, after its icon in the colour of a caution
 * (`plain`: in the text's own muted colour, for a dialog that only asks for values).
 */
export function QuestionTitle({
  icon: Icon,
  plain = false,
  children,
}: {
  icon: LucideIcon;
  plain?: boolean;
  children: ReactNode;
}) {
  return (
    <AlertDialog.Title className="flex items-center gap-2 text-base font-medium">
      <Icon
        className={
          plain
            ? "size-4 shrink-0 text-muted-foreground"
            : "size-4 shrink-0 text-amber-600 dark:text-amber-400"
        }
        aria-hidden="true"
      />
      {children}
    </AlertDialog.Title>
  );
}

/** The row of answers, the safest first. */
export function QuestionAnswers({ children }: { children: ReactNode }) {
  return <div className="mt-1 flex flex-wrap justify-end gap-2">{children}</div>;
}

export const QuestionCancel = AlertDialog.Cancel;
export const QuestionDescription = AlertDialog.Description;
