/**
 * The page's question when the window is closed while a job is paused: a
 * paused job cannot go on behind a hidden window, so closing would cancel
 * it. 取消任务并关闭 cancels it and closes; 继续运行 resumes it and hides the
 * window until it ends; 返回 (also Esc) keeps the window and the pause.
 */
import { CirclePause } from "lucide-react";

import { Button } from "@/components/ui/button";
import {
  QuestionAnswers,
  QuestionCancel,
  QuestionDescription,
  QuestionDialog,
  QuestionTitle,
} from "@/components/ui/question-dialog";

import { useShellCloseQuestion } from "./shellState";

export const CLOSE_PAUSED_TITLE = "任务已暂停";

export function CloseQuestionDialog() {
  const { asked, answer } = useShellCloseQuestion();
  return (
    <QuestionDialog open={asked} onDismiss={() => answer("stay")} slot="close-question">
      <QuestionTitle icon={CirclePause}>{CLOSE_PAUSED_TITLE}</QuestionTitle>
      <QuestionDescription className="text-muted-foreground">
        关闭窗口会取消这个任务。也可以让它继续运行：窗口先隐藏，完成后会通知你。
      </QuestionDescription>
      <QuestionAnswers>
        <QuestionCancel asChild>
          <Button variant="outline">返回</Button>
        </QuestionCancel>
        <Button variant="outline" onClick={() => answer("resume")}>
          继续运行
        </Button>
        <Button variant="destructive" onClick={() => answer("cancel")}>
          取消任务并关闭
        </Button>
      </QuestionAnswers>
    </QuestionDialog>
  );
}
