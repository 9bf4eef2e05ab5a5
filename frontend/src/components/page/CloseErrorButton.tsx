import { X } from "lucide-react";

import { Button } from "@/components/ui/button";
import { cn } from "@/lib/utils";

/** The small cross that closes an error, in the error's own colour. */
export function CloseErrorButton({
  onClick,
  className,
}: {
  onClick: () => void;
  className?: string;
}) {
  return (
    <Button
      type="button"
      variant="ghost"
      size="icon-xs"
      aria-label="关闭错误"
      title="关闭错误"
      className={cn("text-destructive hover:bg-destructive/15 hover:text-destructive", className)}
      onClick={onClick}
    >
      <X />
    </Button>
  );
}
