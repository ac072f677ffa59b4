#pragma once
// How the calling thread is scheduled, as the backend sees it (each backend has its own file).

enum class ThreadClass { Normal, TimeCritical, Other };
ThreadClass CurrentThreadClass();
